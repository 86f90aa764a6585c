/*
 * Holds the vocabulary of automatic binding and the text primitives that read names, numbers and
 * units with it. Scorers refer to table rows by index, as a quantity or as a bit in a 32-bit mask,
 * so row order and row count are part of the contract. Table words are compared with lowered text
 * or lowered tokens in most places, and new entries should therefore be written in lower case. The
 * functions keep no state beyond the constant tables, and those returning views point into the
 * text they were given.
 */
#include "vexa-design/src/autobind_text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-design/src/unicode_text.hpp"

namespace vexa::design::autobind {
namespace {

// Plain ASCII ranges, independent of the locale. Bytes of multi-byte UTF-8 characters fall outside
// them, so Chinese text acts as a separator in the scans below.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::uint32_t> read_u32(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole run must be consumed and fit: "007" reads as 7, while "4294967296" and an empty run
  // give none.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Looks at the first digit run only; when that one overflows, later runs are not tried.
std::optional<std::uint32_t> first_number(std::string_view text) {
  const auto start = std::find_if(text.begin(), text.end(), is_ascii_digit);
  if (start == text.end()) return std::nullopt;
  const auto stop = std::find_if_not(start, text.end(), is_ascii_digit);
  return read_u32(std::string_view(start, stop));
}

}  // namespace

// Row order sets priority, since quantity_dimension() returns the first row that fits. The unit
// "%" stands in several rows and on its own resolves to the earliest, row 5 (液位); the other rows
// with "%" are reached through their words.
std::span<const QuantityClass> quantity_table() {
  static const std::vector<QuantityClass> table = {
      {{"频率"}, {"hz", "freq", "frq"}, {"hz"}},
      {{"出水压力", "出口压力", "进水压力", "压力", "水压", "气压", "压差", "背压"},
       {"press", "prs", "pres", "psi", "mpa", "kpa", "bar", "dp"},
       {"mpa", "kpa", "pa", "bar", "mbar", "psi"}},
      {{"温度", "温区", "水温", "油温", "炉温", "胶温", "压板温度", "轴承温度"},
       {"temp", "tmp", "deg"},
       {"℃", "°c", "c", "k"}},
      {{"电流"}, {"amp", "curr", "cur", "current"}, {"a", "ma", "ka"}},
      {{"电压", "ocv"}, {"volt", "vlt", "ocv"}, {"v", "mv", "kv"}},
      {{"液位", "水位", "料位"}, {"level", "lvl", "lv", "wl"}, {"m", "mm", "cm", "%"}},
      {{"流量", "风量", "水量", "供水流量", "进水流量"},
       {"flow", "flw", "fl"},
       {"m³/h", "m3/h", "l/min", "l/h", "t/h", "kg/h", "nm³/h"}},
      {{"张力"}, {"tension", "tens", "ten"}, {"n", "kn"}},
      {{"转速", "主轴转速"}, {"rpm", "rot", "spindle"}, {"rpm", "r/min"}},
      {{"线速", "带速", "进给", "速度"}, {"speed", "spd", "feed", "vel"}, {"m/min", "m/s", "mm/min", "mm/s"}},
      {{"扭矩", "力矩"}, {"torque", "trq", "tq"}, {"n·m", "n.m", "nm"}},
      {{"功率", "负荷"}, {"power", "pwr", "kw"}, {"w", "kw", "mw", "kva"}},
      {{"负载", "主轴负载"}, {"load", "ld"}, {"%"}},
      {{"开度"}, {"open", "valve", "pos"}, {"%"}},
      {{"余氯", "浓度", "ph", "含氧", "浊度"},
       {"cl", "chlor", "conc", "ph", "do", "turb"},
       {"mg/l", "g/l", "ppm", "ph"}},
      {{"良率", "合格率", "直通率"}, {"yield", "ok_rate", "pass"}, {"%"}},
      {{"寿命", "刀具寿命"}, {"life", "wear"}, {"%"}},
      {{"节拍", "周期", "保压"}, {"ct", "cycle", "takt", "hold"}, {"s", "ms", "min", "s/片"}},
      {{"泄漏", "漏率"}, {"leak"}, {"ml/min", "sccm", "pa/s"}},
      {{"内阻", "绝缘", "电阻"}, {"ir", "insul", "res", "ohm"}, {"mω", "ω", "kω", "mohm"}},
      {{"卷径", "厚度", "幅宽", "偏差", "纠偏"}, {"diam", "thick", "width", "align", "epc"}, {"mm", "μm", "um"}},
      {{"产量", "件数", "切片", "产出", "计数", "剔除", "在制", "层数"},
       {"cnt", "count", "out", "output", "prod", "qty", "pcs", "cuts", "ng", "wip", "layer"},
       {"件", "个", "片", "套", "层"}},
  };
  return table;
}

// Rows are not exclusive: every row that fits sets its own bit, so order carries no priority here.
// A one-letter code such as "p" or "u" follows the stricter rule in token_matches_code().
std::span<const DeviceCategory> device_categories() {
  static const std::vector<DeviceCategory> table = {
      {{"泵", "水泵", "变频泵", "循环泵"}, {"pump", "pmp", "p"}},
      {{"水箱", "储罐", "料罐", "反应釜", "缓冲罐"}, {"tank", "tk", "vessel", "reactor"}},
      {{"阀", "电动阀", "调节阀", "开关阀"}, {"valve", "vlv", "in"}},
      {{"总管", "出水", "主管", "母管"}, {"out", "header", "hdr", "main"}},
      {{"进水", "市政", "入口"}, {"in", "inlet", "feed", "raw"}},
      {{"风机", "排烟", "引风", "鼓风"}, {"fan", "blower"}},
      {{"机床", "车床", "卧加", "立加", "磨齿", "滚齿", "cnc"}, {"cnc", "lathe", "mill", "c"}},
      {{"机器人", "机械手", "涂胶", "合装"}, {"robot", "rob", "arm", "glue", "merge"}},
      {{"放卷", "收卷", "卷绕"}, {"unwind", "rewind", "winder", "roll", "u"}},
      {{"热压", "冲压", "压紧", "压铸"}, {"press", "hotpress", "prs"}},
      {{"叠片", "z叠"}, {"stack", "zstack"}},
      {{"模切", "切刀", "ccd"}, {"cut", "die", "ccd"}},
      {{"下料", "输送", "上料"}, {"outfeed", "conv", "infeed", "buf"}},
      {{"拧紧", "气密", "电测", "eol", "检测"}, {"torque", "seal", "leak", "eol", "test"}},
      {{"空压机", "压缩机"}, {"comp", "air"}},
      {{"冷机", "冷水机", "冷却塔"}, {"chill", "tower", "ct"}},
      {{"锅炉", "窑炉", "烘箱", "加热"}, {"boiler", "kiln", "oven", "furnace"}},
      {{"注塑"}, {"inj", "mold"}},
      {{"变压器", "断路器", "开关柜", "母线"}, {"xfmr", "tr", "cb", "brk", "bus", "sw"}},
  };
  return table;
}

std::span<const DirectionPair> direction_pairs() {
  // The number of pairs must stay equal to the size of PreparedPoint::sides and the loop bound in
  // point_running_score(), both 3; prepare_point() writes one side for each pair listed here.
  static constexpr DirectionPair kPairs[] = {{"进水", "出水"}, {"正极", "负极"}, {"上料", "下料"}};
  return kPairs;
}

std::span<const std::string_view> status_desc_words() {
  // Looked up anywhere in the lowered desc, unlike the tokens below, which must equal a whole name
  // token.
  static constexpr std::string_view kWords[] = {"运行", "状态", "启停"};
  return kWords;
}

std::span<const std::string_view> status_name_tokens() {
  static constexpr std::string_view kTokens[] = {"run", "sts", "state", "status", "running"};
  return kTokens;
}

std::string lower_text(std::string_view text) { return lower_unicode(text); }

// " MPa " becomes "mpa", and a blank unit an empty key, which the scorers take as no unit.
std::string unit_key(std::string_view unit) { return lower_text(core::trim_unicode(unit)); }

// Drops all but ASCII letters and digits, so "Pump-01.Press" and "pump01_press" both become
// "pump01press". A text without such characters gives an empty result, which callers must not take
// as a match.
std::string normalize_ident(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_ascii_alnum(c)) out.push_back(ascii_lower_char(c));
  }
  return out;
}

// Splits only at characters that are not ASCII letters or digits, so digits stay with their
// letters: "P01_Press" gives "p01" and "press". token_matches_code() relies on this for one-letter
// codes.
std::vector<std::string> name_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_ascii_alnum(text[i])) {
      ++i;
      continue;
    }
    std::string token;
    for (; i < text.size() && is_ascii_alnum(text[i]); ++i) token.push_back(ascii_lower_char(text[i]));
    out.push_back(std::move(token));
  }
  return out;
}

std::vector<std::string_view> digit_runs(std::string_view text) {
  std::vector<std::string_view> out;
  auto it = text.begin();
  while ((it = std::find_if(it, text.end(), is_ascii_digit)) != text.end()) {
    // Each run is taken whole, so "P01-12" gives "01" and "12". Zeros in front are kept, because
    // has_device_number() compares text and not values.
    const auto stop = std::find_if_not(it, text.end(), is_ascii_digit);
    out.emplace_back(it, stop);
    it = stop;
  }
  return out;
}

std::vector<std::uint32_t> numbers_in_text(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::string_view run : digit_runs(text)) {
    // A run that does not fit 32 bits is left out and the scan goes on with the next.
    if (auto n = read_u32(run)) out.push_back(*n);
  }
  return out;
}

// Both spellings are made once, so that checking many candidates needs no formatting: 3 gives "3"
// and "03", while 12 gives "12" twice.
DeviceNumber::DeviceNumber(std::uint32_t n) : value(n), plain(fmt::format("{}", n)), padded(fmt::format("{:02}", n)) {}

bool has_device_number(std::span<const std::string_view> runs, const DeviceNumber& n) {
  // Whole runs are compared, so device 1 is not found in "12". "003" does not match device 3
  // either, as only the plain and the two-digit forms count.
  return std::any_of(runs.begin(), runs.end(), [&](std::string_view r) { return r == n.plain || r == n.padded; });
}

bool has_device_number(std::string_view text, std::uint32_t n) {
  // Splits the text and formats the number on each call; for repeated checks keep the runs and the
  // DeviceNumber and use the overload above.
  return has_device_number(digit_runs(text), DeviceNumber(n));
}

std::optional<std::uint32_t> owner_device_number(std::string_view owner_name, std::string_view owner_id,
                                                 std::optional<std::string_view> code) {
  // The device code goes first, then the name, then the id. Code "P-101" with name "2#泵" gives
  // 101; a code that is absent or has no digits lets the name decide.
  for (std::string_view text : {code.value_or(std::string_view()), owner_name, owner_id}) {
    if (auto n = first_number(text)) return n;
  }
  return std::nullopt;
}

std::optional<std::size_t> quantity_dimension(std::string_view text, std::string_view unit) {
  const std::span<const QuantityClass> table = quantity_table();
  const std::string lowered = lower_text(text);
  // All rows are tried by word before any is tried by unit, so text outranks unit: "阀门开度" with "%"
  // gives row 13 (开度), although "%" alone would give row 5.
  for (std::size_t r = 0; r < table.size(); ++r) {
    const auto& words = table[r].words;
    if (std::any_of(words.begin(), words.end(),
                    [&](std::string_view w) { return lowered.find(w) != std::string::npos; })) {
      return r;
    }
  }
  const std::string key = unit_key(unit);
  for (std::size_t r = 0; r < table.size(); ++r) {
    const auto& units = table[r].units;
    // The unit must equal an entry completely, since short entries such as "a" or "m" would be
    // found inside many others.
    if (std::find(units.begin(), units.end(), key) != units.end()) return r;
  }
  return std::nullopt;
}

bool token_matches_code(std::string_view token, std::string_view code) {
  // A one-letter code needs a digit right after it: "p12" matches "p" but "press" does not. The
  // size test comes first, so token[1] exists when it is read.
  if (code.size() == 1) return token.size() >= 2 && token[0] == code[0] && is_ascii_digit(token[1]);
  return token.starts_with(code);
}

bool token_matches_abbreviation(std::string_view token, std::string_view abbreviation) {
  // Abbreviations of one or two characters must be the whole token, or "ct" would be found in
  // "actual"; longer ones may stand anywhere, as "cur" in "maincurrent".
  if (abbreviation.size() <= 2) return token == abbreviation;
  return token.find(abbreviation) != std::string_view::npos;
}

}  // namespace vexa::design::autobind
