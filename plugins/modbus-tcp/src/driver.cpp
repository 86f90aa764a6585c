#include "plugins/modbus-tcp/src/driver.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "plugins/modbus-tcp/src/address.hpp"
#include "plugins/modbus-tcp/src/plan.hpp"
#include "plugins/modbus-tcp/src/values.hpp"
#include "vexa-core/src/json_document.hpp"

namespace vexa::plugin::modbus {
namespace {

namespace kit = driver_kit;
using kit::Quality;

// The most addresses one browse scans.
constexpr std::uint32_t kMaxScan = 2000;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// What one request brought back.
struct Reply {
  std::optional<Failure> failure;
  std::vector<std::uint16_t> words;
  std::vector<std::uint8_t> bits;
};

// An exception a merged request may have drawn only because it read
// through a hole of the device's map or asked for too much at once.
bool worth_splitting(const Failure& f) {
  return f.kind == Failure::Kind::kException &&
         (f.exception == kIllegalDataAddress || f.exception == kIllegalDataValue);
}

// The replies to a read's requests, in their order, and the single reads of
// the values inside a merged request that the device refused.
struct Replies {
  std::vector<Reply> to_requests;
  std::vector<std::pair<Span, Reply>> singles;
  std::optional<Failure> lost;  // the transport failure that ended the read
  bool answered = false;        // the device answered at least one request

  // The span read and its reply that hold `need`: its request's, or a single
  // read's when the request failed.
  std::pair<const Span*, const Reply*> holding(const std::vector<Span>& requests, const Span& need) const {
    const auto at = std::find_if(requests.begin(), requests.end(), [&](const Span& s) { return s.covers(need); });
    const Span* from = &*at;
    const Reply* r = &to_requests[static_cast<std::size_t>(at - requests.begin())];
    for (const auto& [span, single] : singles) {
      if (r->failure && span.covers(need)) {
        from = &span;
        r = &single;
      }
    }
    return {from, r};
  }
};

// Sends `requests` on `link` until the transport fails; a merged request
// that draws exception 2 or 3 is read again value by value (each distinct
// span of `wanted` inside it), so that one missing address costs only its
// own tags.
Replies send(Link& link, const std::vector<Span>& requests, const std::vector<Span>& wanted) {
  Replies out;
  out.to_requests.resize(requests.size());
  const auto read = [&](const Span& s, Reply& r) {
    r.failure = out.lost ? out.lost : link.read(s, r.words, r.bits);
    if (!r.failure || r.failure->kind == Failure::Kind::kException) out.answered = true;
    if (r.failure && r.failure->kind == Failure::Kind::kTransport) out.lost = r.failure;
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    read(requests[i], out.to_requests[i]);
    if (!out.to_requests[i].failure || !worth_splitting(*out.to_requests[i].failure)) continue;
    std::vector<Span> inside;
    for (const Span& w : wanted) {
      if (requests[i].covers(w) && std::find(inside.begin(), inside.end(), w) == inside.end()) inside.push_back(w);
    }
    if (inside.size() < 2) continue;
    for (const Span& w : inside) read(w, out.singles.emplace_back(w, Reply{}).second);
  }
  return out;
}

kit::Sample failed(const Failure& f) {
  const Quality q = f.kind == Failure::Kind::kTransport ? Quality::kDeviceDisconnect : Quality::kBad;
  return kit::Sample{std::nullopt, q, std::nullopt, f.reason};
}

kit::Sample bad(std::string reason) {
  return kit::Sample{std::nullopt, Quality::kBad, std::nullopt, std::move(reason)};
}

kit::Sample value_of(const Address& a, const Span& request, const Reply& r, kit::DataType type, WordOrder order) {
  const std::size_t at = a.offset - request.start;
  if (is_bit_area(a.area))
    return kit::Sample{bit_value(r.bits[at] != 0, type), Quality::kGood, std::nullopt, std::nullopt};
  auto v = register_value(a, std::span(r.words).subspan(at, a.width()), order, type);
  if (!v) return bad(v.error().message());
  return kit::Sample{std::move(*v), Quality::kGood, std::nullopt, std::nullopt};
}

// The one-based number of an address, as engineers write it (40101).
std::string numbered(Area area, std::uint16_t offset) {
  const char digit = "0134"[static_cast<int>(area)];
  return fmt::format("{}{:04}", digit, offset + 1);
}

json::Value areas_offered() {
  json::Array areas;
  for (Area a : {Area::kCoils, Area::kDiscreteInputs, Area::kInputRegisters, Area::kHoldingRegisters}) {
    json::Object o;
    o.insert_or_assign("code", area_code(a));
    o.insert_or_assign("function", read_function(a));
    o.insert_or_assign("label", area_label(a));
    o.insert_or_assign("numbered", numbered(a, 0).substr(0, 1) + "xxxx");
    o.insert_or_assign("scan_example", fmt::format("{}:0-{}", area_code(a), is_bit_area(a) ? 15 : 9));
    areas.emplace_back(std::move(o));
  }
  return areas;
}

// "HR:0-99;CO:0-15" (";" or "," between ranges, zero-based, inclusive).
core::Result<std::vector<Span>> scan_ranges(std::string_view text) {
  std::vector<Span> out;
  std::uint32_t total = 0;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t cut = rest.find_first_of(";,");
    const std::string_view part = trimmed(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (part.empty()) continue;
    const std::size_t dash = part.find('-');
    const std::string first(part.substr(0, dash));
    auto from = parse_address(first, kit::DataType::kInt);
    std::uint32_t last = from ? from->offset : 0;
    if (from && dash != std::string_view::npos) {
      const std::string_view to = part.substr(dash + 1);
      std::uint32_t n = 0;
      const auto [end, ec] = std::from_chars(to.data(), to.data() + to.size(), n);
      if (to.empty() || ec != std::errc() || end != to.data() + to.size() || n < from->offset || n > 65535) {
        from = core::fail("", core::ErrorKind::kInvalid);
      } else {
        last = n;
      }
    }
    if (!from || from->bit || first.find(':') == std::string::npos) {
      return core::fail(
          fmt::format("扫描范围「{}」看不懂：请写成 数据区:起始-结束（从 0 数起），如 HR:0-99;CO:0-15", part),
          core::ErrorKind::kInvalid);
    }
    total += last - from->offset + 1;
    out.push_back(Span{from->area, from->offset, static_cast<std::uint16_t>(last - from->offset + 1)});
  }
  if (total > kMaxScan) {
    return core::fail(fmt::format("扫描范围一共 {} 个地址，一次最多扫描 {} 个，请分几次扫描", total, kMaxScan),
                      core::ErrorKind::kInvalid);
  }
  return out;
}

kit::PointInfo point(const ChannelParams& p, Area area, std::uint16_t offset, const std::string& value) {
  const bool bit = is_bit_area(area);
  kit::PointInfo info;
  info.tag = fmt::format("{}{}", area_code(area), offset);
  info.device = p.endpoint();
  info.protocol = "modbus-tcp";
  info.address =
      bit ? fmt::format("{}:{}", area_code(area), offset) : fmt::format("{}:{}:uint16", area_code(area), offset);
  info.desc = fmt::format("{} {}（{}），扫描时读到 {}", area_label(area), offset, numbered(area, offset), value);
  info.data_type = bit ? "bool" : "int";
  info.source = "modbus-tcp 扫描";
  return info;
}

// `result`, or the refusal of an answer longer than kMaxAnswerBytes.
kit::ToolResult bounded(kit::ToolResult result, std::string_view advice) {
  if (result.text.size() <= kMaxAnswerBytes) return result;
  return kit::tool_error(
      fmt::format("应答有 {} 字节，超过上限 {} 字节（1 MiB）：{}", result.text.size(), kMaxAnswerBytes, advice));
}

constexpr std::string_view kFewerTags = "请把这个通道的点位分到几个通道里";

}  // namespace

Links::Lease Driver::link_for(const ChannelParams& params, const json::Value& raw) {
  return links_.acquire(json::to_compact(raw), params);
}

kit::ToolResult Driver::read(const kit::ReadRequest& request) {
  kit::ReadAnswer answer;
  auto params = read_params(request.params);
  if (!params) {
    answer.online = false;
    answer.error = params.error().message();
    for (const kit::ReadTag& t : request.tags) answer.samples[t.name] = bad(params.error().message());
    return bounded(kit::json_result(answer), kFewerTags);
  }
  std::vector<std::optional<Address>> addresses;
  std::vector<Span> wanted;
  for (const kit::ReadTag& t : request.tags) {
    auto a = parse_address(trimmed(t.address), t.data_type);
    if (!a) {
      answer.samples[t.name] = bad(a.error().message());
      addresses.emplace_back();
      continue;
    }
    wanted.push_back(footprint(*a));
    addresses.emplace_back(std::move(*a));
  }
  const std::vector<Span> requests = plan_requests(wanted, params->limits);
  const Replies replies = send(*link_for(*params, request.params), requests, wanted);
  for (std::size_t k = 0; k < request.tags.size(); ++k) {
    if (!addresses[k]) continue;
    const kit::ReadTag& t = request.tags[k];
    const auto [from, r] = replies.holding(requests, footprint(*addresses[k]));
    answer.samples[t.name] =
        r->failure ? failed(*r->failure) : value_of(*addresses[k], *from, *r, t.data_type, params->word_order);
  }
  if (replies.lost && !replies.answered) {
    answer.online = false;
    answer.error = replies.lost->reason;
  }
  return bounded(kit::json_result(answer), kFewerTags);
}

kit::ToolResult Driver::probe(const kit::ProbeRequest& request) {
  kit::ProbeAnswer answer;
  auto params = read_params(request.params);
  if (!params) {
    answer.detail = params.error().message();
    return kit::json_result(answer);
  }
  answer.extra.insert_or_assign("unit_id", params->unit_id);
  const Links::Lease link = link_for(*params, request.params);
  std::vector<std::uint16_t> words;
  std::vector<std::uint8_t> bits;
  // Any answer counts, an exception too: the device is there and speaks
  // Modbus under this unit id. Only a gateway's exceptions 10 and 11 say
  // that the device behind it does not answer.
  const auto f = link->read(Span{Area::kHoldingRegisters, 0, 1}, words, bits, true);
  answer.online =
      !f || (f->kind == Failure::Kind::kException && f->exception != kGatewayPath && f->exception != kGatewayTarget);
  if (!f) {
    answer.detail = fmt::format("设备已应答（{}）", params->endpoint());
  } else if (answer.online) {
    answer.detail = fmt::format("设备已应答（{}），读保持寄存器 0 时回复 {}", params->endpoint(), f->reason);
  } else if (f->kind == Failure::Kind::kException) {
    answer.detail = fmt::format("网关应答了，但其后的设备（{}）没有应答：{}", params->endpoint(), f->reason);
  } else {
    answer.detail = f->reason;
  }
  return kit::json_result(answer);
}

kit::ToolResult Driver::browse(const kit::BrowseRequest& request) {
  auto params = read_params(request.params);
  if (!params) return kit::tool_error(params.error().message());
  kit::BrowseAnswer answer;
  answer.extra.insert_or_assign("areas", areas_offered());
  std::string scan = params->browse_scan;
  if (const json::Value* s = request.extra.find("scan"); s != nullptr && s->kind() == json::Kind::kString) {
    scan = s->as_string();
  }
  if (trimmed(scan).empty()) {
    answer.extra.insert_or_assign("hint",
                                  "没有扫描：要列出点位，请在 scan 里给出范围，如 HR:0-99;CO:0-15（从 0 数起）");
    return kit::json_result(answer);
  }
  auto ranges = scan_ranges(scan);
  if (!ranges) return kit::tool_error(ranges.error().message());
  const Links::Lease link = link_for(*params, request.params);
  const auto take = [&](const Span& s, const Reply& r) {
    for (std::uint16_t k = 0; k < s.count; ++k) {
      const std::string v = is_bit_area(s.area) ? (r.bits[k] != 0 ? "1" : "0") : std::to_string(r.words[k]);
      answer.tags.push_back(point(*params, s.area, static_cast<std::uint16_t>(s.start + k), v));
    }
  };
  std::optional<Failure> lost;
  for (const Span& range : *ranges) {
    const std::uint32_t step = is_bit_area(range.area) ? params->limits.max_bits : params->limits.max_registers;
    for (std::uint32_t at = range.start; at < range.end() && !lost; at += step) {
      const Span chunk{range.area, static_cast<std::uint16_t>(at),
                       static_cast<std::uint16_t>(std::min<std::uint32_t>(step, range.end() - at))};
      Reply r;
      r.failure = link->read(chunk, r.words, r.bits);
      if (!r.failure) {
        take(chunk, r);
        continue;
      }
      if (r.failure->kind == Failure::Kind::kTransport) {
        lost = r.failure;
        break;
      }
      // The chunk runs through addresses the device lacks: one by one.
      for (std::uint32_t a = chunk.start; a < chunk.end() && chunk.count > 1; ++a) {
        const Span one{chunk.area, static_cast<std::uint16_t>(a), 1};
        Reply single;
        single.failure = link->read(one, single.words, single.bits);
        if (!single.failure) take(one, single);
        if (single.failure && single.failure->kind == Failure::Kind::kTransport) {
          lost = single.failure;
          break;
        }
      }
    }
  }
  answer.extra.insert_or_assign("scanned", scan);
  if (lost) answer.extra.insert_or_assign("error", lost->reason);
  return bounded(kit::json_result(answer), "请把扫描范围分成几次");
}

void Driver::add_tools(kit::Session& session) {
  session.add_tool(
      kit::ToolSpec{"probe", "测试 Modbus TCP 连接",
                    "连接通道参数里的设备（host、port、unit_id）并读保持寄存器 0，回答设备是否应答（online）、从站号"
                    "（unit_id）和说明（detail）。只读。",
                    kit::probe_schema(), true},
      kit::typed_handler<kit::ProbeRequest>([this](const kit::ProbeRequest& r) { return probe(r); }));
  session.add_tool(
      kit::ToolSpec{
          "read", "读取 Modbus 点位",
          "按地址读取点位的当前值，只用功能码 1-4（只读，从不写设备）。地址写法：40001（保持寄存器，从 1 "
          "数起）、30001、10001、00001，或 HR:100:float32、IR:7:uint16、HR:20:int32:swap、HR:10.3、"
          "HR:200:string8、HR:5:int16:scale=1/10（从 0 数起）。每个点位都有回答：good 带值，或坏质量带中文原因。",
          kit::read_schema(), true},
      kit::typed_handler<kit::ReadRequest>([this](const kit::ReadRequest& r) { return read(r); }));
  json::Object scan;
  scan.insert_or_assign("description", "要扫描的范围，如 HR:0-99;CO:0-15（从 0 数起，一次最多 2000 个地址）");
  scan.insert_or_assign("type", "string");
  json::Object extra;
  extra.insert_or_assign("scan", std::move(scan));
  session.add_tool(
      kit::ToolSpec{"browse", "浏览 Modbus 数据区",
                    "列出四个数据区（线圈、离散输入、输入寄存器、保持寄存器）；给出 scan 范围时逐段读这些地址，"
                    "返回读得到的点位。不给范围就不扫描，从不自己扫描整个地址空间。只读。",
                    kit::browse_schema(std::move(extra)), true},
      kit::typed_handler<kit::BrowseRequest>([this](const kit::BrowseRequest& r) { return browse(r); }));
}

}  // namespace vexa::plugin::modbus
