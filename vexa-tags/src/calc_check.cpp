#include "vexa-tags/src/calc_check.hpp"

#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "vexa-tags/src/expr.hpp"

namespace vexa::tags::expr {
namespace {

using model::TagDataType;
using model::TagDef;
using model::TagKind;

using NameIndex = std::unordered_map<std::string_view, const TagDef*>;
// Calculated-tag name to the names its formula reads that passed the checks,
// in byte order; the views point at names of the table.
using DependencyLists = std::unordered_map<std::string_view, std::vector<std::string_view>>;

// Visit state of a calculated tag in the cycle search: absent is unvisited.
struct Visit {
  bool finished = false;
  std::size_t path_position = 0;  // while on the path
};
using VisitStates = std::unordered_map<std::string_view, Visit>;

NameIndex index_names(std::span<const TagDef> tags) {
  NameIndex index;
  index.reserve(tags.size());
  for (const TagDef& t : tags) index[t.name] = &t;
  return index;
}

// The per-tag checks of one calculated tag; stores its dependency list when
// its formula parses.
void check_calc_tag(const TagDef& tag, const NameIndex& index, DependencyLists& deps, std::vector<std::string>& out) {
  if (tag.data_type == TagDataType::kString) {
    out.push_back(fmt::format("计算点 '{}' 的数据类型不能为 string（仅支持 float/int/bool）", tag.name));
  }
  auto tree = parse(tag.expression);
  if (!tree) {
    out.push_back(fmt::format("计算点 '{}' 公式解析失败：{}", tag.name, tree.error().message()));
    return;
  }
  std::vector<std::string_view> list;
  for (std::string_view name : tag_refs(*tree)) {
    const auto it = index.find(name);
    if (name == tag.name) {
      out.push_back(fmt::format("计算点 '{}' 存在自循环引用", tag.name));
    } else if (it == index.end()) {
      out.push_back(fmt::format("计算点 '{}' 引用了不存在的变量 '{}'", tag.name, name));
    } else if (it->second->data_type == TagDataType::kString) {
      out.push_back(fmt::format("计算点 '{}' 引用的变量 '{}' 类型为 string，无法参与公式运算", tag.name, name));
    } else {
      list.push_back(it->second->name);
    }
  }
  deps[tag.name] = std::move(list);
}

std::string cycle_message(std::span<const std::string_view> path, std::size_t from, std::string_view closing) {
  std::string text;
  for (std::size_t i = from; i < path.size(); ++i) {
    text += path[i];
    text += " → ";
  }
  text += closing;
  return "计算点存在循环引用：" + text;
}

// The depth-first search from `start`, with its own stack instead of
// recursion so that a chain as long as the table cannot exhaust the call
// stack; it visits and reports exactly as the recursive search would. Every
// edge between calculated tags is examined once, so a cycle is reported once
// per edge that closes it.
void find_cycle(std::string_view start, const DependencyLists& deps, const NameIndex& index, VisitStates& states,
                std::vector<std::string_view>& path, std::vector<std::string>& out) {
  static const std::vector<std::string_view> kNone;
  struct Frame {
    const std::vector<std::string_view>* deps;
    std::size_t next = 0;
  };
  std::vector<Frame> frames;
  const auto enter = [&](std::string_view name) {
    states[name] = Visit{false, path.size()};
    path.push_back(name);
    const auto it = deps.find(name);
    frames.push_back(Frame{it == deps.end() ? &kNone : &it->second});
  };
  enter(start);
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.next == f.deps->size()) {
      states[path.back()].finished = true;
      path.pop_back();
      frames.pop_back();
      continue;
    }
    const std::string_view d = (*f.deps)[f.next++];
    const auto tag = index.find(d);
    if (tag == index.end() || tag->second->kind != TagKind::kCalc) continue;
    const auto state = states.find(d);
    if (state == states.end()) {
      enter(d);  // invalidates `f`
    } else if (!state->second.finished) {
      out.push_back(cycle_message(path, state->second.path_position, d));
    }
  }
}

}  // namespace

std::vector<std::string> validate_calc_tags(std::span<const TagDef> tags) {
  const NameIndex index = index_names(tags);
  DependencyLists deps;
  std::vector<std::string> out;
  for (const TagDef& t : tags) {
    if (t.kind == TagKind::kCalc) check_calc_tag(t, index, deps, out);
  }
  VisitStates states;
  std::vector<std::string_view> path;
  for (const TagDef& t : tags) {
    if (t.kind == TagKind::kCalc && !states.contains(t.name)) find_cycle(t.name, deps, index, states, path, out);
  }
  return out;
}

}  // namespace vexa::tags::expr
