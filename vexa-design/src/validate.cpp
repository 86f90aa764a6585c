/*
 * Collects a message for each broken rule of a screen instead of stopping at the first.
 * validate_screen runs the document checks, then units, groups and links, and hands one Sets from
 * check to check. That order is needed: group members are looked up among the unit ids, and link
 * ends among unit and group ids, so each set must be filled before it is read.
 */
#include "vexa-design/src/validate.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "vexa-model/src/design_vocabulary.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-design/src/screen_id.hpp"

namespace vexa::design {
namespace {

using core::trim_unicode;
using IdSet = std::unordered_set<std::string_view>;

constexpr std::size_t kMaxTitleChars = 60;
constexpr std::uint32_t kMinWidth = 1200;
constexpr std::uint32_t kMaxWidth = 3840;
constexpr std::uint32_t kMinHeight = 700;
constexpr std::uint32_t kMaxHeight = 2160;

bool contains(std::span<const std::string_view> words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// The trimmed ids of all points, of units and links, in one namespace.
struct Sets {
  // Views into the strings of the screen under check, so a Sets must not outlive that screen.
  IdSet units;
  IdSet groups;
  IdSet points;
};

void check_document(const model::Screen& s, std::vector<std::string>& out) {
  if (s.schema != model::kScreenSchema) {
    out.push_back(fmt::format("schema 必须为 'orvanta/screen-v1'，当前是 '{}'", s.schema));
  }
  if (!checked_screen_id(s.id, ScreenIdRule::kDocument)) {
    out.push_back(fmt::format("id 必须是小写字母/数字/短横线（1-64字符），当前是 '{}'", s.id));
  }
  const std::string_view title = trim_unicode(s.title);
  // Length is taken after trimming, so a title of blanks counts as empty and padding does not use
  // up the limit. Exactly 60 characters pass, 61 do not.
  if (title.empty() || core::char_count(title) > kMaxTitleChars) out.emplace_back("title 必填且不超过 60 字");
  if (!model::is_known_archetype(trim_unicode(s.archetype))) {
    out.push_back(fmt::format("archetype 无效：'{}'", s.archetype));
  }
  if (!contains(model::themes(), s.canvas.theme)) out.emplace_back("canvas.theme 只支持 'dark' 或 'light'");
  const auto& c = s.canvas;
  // Both ends of each range are allowed: 1200x700 and 3840x2160 pass. One message covers width and
  // height together.
  if (c.width < kMinWidth || c.width > kMaxWidth || c.height < kMinHeight || c.height > kMaxHeight) {
    out.emplace_back("canvas.width/height 超出支持范围（推荐 1920x1080）");
  }
}

void check_unit(const model::Unit& u, std::size_t i, Sets& sets, std::vector<std::string>& out) {
  const std::string_view uid = trim_unicode(u.id);
  // An invalid id is not recorded, so a group or link that names this unit gets its own message as
  // well. The unit's name, kind and points are still checked.
  if (!is_element_id(uid)) {
    out.push_back(fmt::format("units[{}].id 无效：'{}'", i, uid));
  } else if (!sets.units.insert(uid).second) {
    out.push_back(fmt::format("设备 id 重复：{}", uid));
  }
  if (trim_unicode(u.name).empty()) out.push_back(fmt::format("设备 {} 缺少 name", uid));
  if (!model::is_known_unit_kind(trim_unicode(u.kind))) {
    out.push_back(fmt::format("设备 {} 的 kind='{}' 不在支持列表内", uid, u.kind));
  }
  for (std::size_t j = 0; j < u.points.size(); ++j) {
    const model::PointDef& p = u.points[j];
    const std::string_view pid = trim_unicode(p.id);
    // A point id has to be non-empty and unique, but is not held to is_element_id as unit and
    // group ids are.
    if (pid.empty()) {
      out.push_back(fmt::format("设备 {} 的 points[{}] 缺少 id", uid, j));
    } else if (!sets.points.insert(pid).second) {
      out.push_back(fmt::format("测点 id 重复：{}", pid));
    }
    if (trim_unicode(p.label).empty()) out.push_back(fmt::format("测点 {} 缺少 label", pid));
  }
}

void check_group(const model::Group& g, std::size_t i, Sets& sets, std::vector<std::string>& out) {
  const std::string_view gid = trim_unicode(g.id);
  // A group id that equals a unit id is reported and not added to the groups. A link end with that
  // id still resolves, through the unit.
  if (!is_element_id(gid)) {
    out.push_back(fmt::format("groups[{}].id 无效：'{}'", i, gid));
  } else if (sets.units.contains(gid) || !sets.groups.insert(gid).second) {
    out.push_back(fmt::format("组 id 重复或与设备冲突：{}", gid));
  }
  if (!contains(model::group_kinds(), g.kind)) {
    out.push_back(fmt::format("组 {} 的 kind 必须为 parallel/train/cell", gid));
  }
  if (g.members.empty()) out.push_back(fmt::format("组 {} 的 members 必须是非空数组", gid));
  for (const std::string& m : g.members) {
    // The member is looked up as written against trimmed unit ids, so "u1 " does not find u1.
    // Groups are not searched, so they cannot be nested.
    if (!sets.units.contains(m)) out.push_back(fmt::format("组 {} 引用了不存在的设备：{}", gid, m));
  }
}

// A boundary endpoint ("@...") is outside the drawing and not looked up.
bool resolves(std::string_view end, const Sets& sets) {
  // The empty test comes first because front() on an empty view is undefined.
  return !end.empty() && (end.front() == '@' || sets.units.contains(end) || sets.groups.contains(end));
}

void check_link(const model::Link& l, std::size_t k, Sets& sets, std::vector<std::string>& out) {
  const std::string_view from = trim_unicode(l.from);
  const std::string_view to = trim_unicode(l.to);
  if (!resolves(from, sets)) out.push_back(fmt::format("links[{}].from 引用无效：'{}'", k, from));
  if (!resolves(to, sets)) out.push_back(fmt::format("links[{}].to 引用无效：'{}'", k, to));
  // Two empty ends are equal too, but both were reported above, so they get no self-loop message.
  if (!from.empty() && from == to) out.push_back(fmt::format("links[{}] 禁止自环连接：{}", k, from));
  if (!model::is_known_medium(trim_unicode(l.medium))) {
    out.push_back(fmt::format("links[{}].medium 无效：'{}'", k, l.medium));
  }
  if (!model::is_known_link_kind(trim_unicode(l.kind))) {
    out.push_back(fmt::format("links[{}].kind 无效：'{}'", k, l.kind));
  }
  for (std::size_t j = 0; j < l.points.size(); ++j) {
    // Link points join the set the units have filled, so an id used by a unit point is a duplicate
    // here.
    const std::string_view pid = trim_unicode(l.points[j].id);
    if (pid.empty()) {
      out.push_back(fmt::format("links[{}].points[{}] 缺少 id", k, j));
    } else if (!sets.points.insert(pid).second) {
      out.push_back(fmt::format("连线测点 id 重复：{}", pid));
    }
  }
}

}  // namespace

std::vector<std::string> validate_screen(const model::Screen& screen) {
  std::vector<std::string> out;
  check_document(screen, out);
  // Without units, each group member and each link end naming a unit would add a message with the
  // same cause.
  if (screen.units.empty()) {
    out.emplace_back("units 必须是非空数组");
    return out;
  }
  Sets sets;
  for (std::size_t i = 0; i < screen.units.size(); ++i) check_unit(screen.units[i], i, sets, out);
  for (std::size_t i = 0; i < screen.groups.size(); ++i) check_group(screen.groups[i], i, sets, out);
  for (std::size_t i = 0; i < screen.links.size(); ++i) check_link(screen.links[i], i, sets, out);
  return out;
}

}  // namespace vexa::design
