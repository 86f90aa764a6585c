/*
 * Turns a screen into a JSON value, lets each operation edit that working value in place, then
 * reads it back into a typed screen and validates it. An operation is looked up by name in
 * kOperations and gets the shared document, its own arguments and its position through Op.
 * Operations check the shape of what they are given but not the sense of the whole document; that
 * is left to the reader and the validation at the end. The first refusal ends the run, and the
 * working value is dropped with it.
 */
#include "vexa-design/src/screen_patch.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-design/src/screen_read.hpp"
#include "vexa-design/src/validate.hpp"

namespace vexa::design {

namespace json = core::json;
using json::Array;
using json::Kind;
using json::Object;
using json::Value;

namespace {

// One nullptr stands for both an absent member and one that is not a string, so callers need no
// separate kind test. The pointer refers into `v` and lasts only as long as that member is left
// alone.
const std::string* string_at(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  return m && m->kind() == Kind::kString ? &m->as_string() : nullptr;
}

bool string_is(const Value& v, std::string_view key, std::string_view expected) {
  const std::string* s = string_at(v, key);
  return s && *s == expected;
}

// The link kind of a stored link: its `kind` when a string, else "flow".
std::string_view link_kind(const Value& link) {
  const std::string* k = string_at(link, "kind");
  return k ? std::string_view(*k) : std::string_view("flow");
}

}  // namespace

namespace screen_patch {

void remove_items_with_id(Array& items, std::string_view id) {
  std::erase_if(items, [&](const Value& v) { return string_is(v, "id", id); });
}

void remove_links_touching(Array& links, std::string_view id) {
  std::erase_if(links, [&](const Value& v) { return string_is(v, "from", id) || string_is(v, "to", id); });
}

// The pointer refers into `links`, so use it before anything is added to or erased from the array.
Value* find_link(Array& links, std::string_view from, std::string_view to, std::string_view kind) {
  const auto it = std::find_if(links.begin(), links.end(), [&](const Value& v) {
    return string_is(v, "from", from) && string_is(v, "to", to) && link_kind(v) == kind;
  });
  return it == links.end() ? nullptr : &*it;
}

// Without a kind, links of every kind between the two ends match. A stored link with no `kind`
// counts as "flow", so asking for "flow" finds it too.
bool link_matches(const Value& link, std::string_view from, std::string_view to, std::optional<std::string_view> kind) {
  if (!string_is(link, "from", from) || !string_is(link, "to", to)) return false;
  return !kind || kind->empty() || link_kind(link) == *kind;
}

}  // namespace screen_patch

namespace {

using OpResult = core::Result<void>;

// A patch that cannot be applied is the caller's fault.
std::unexpected<core::Error> refused(std::string text) {
  return core::fail(std::move(text), core::ErrorKind::kInvalid);
}

// The trimmed text of a string member; empty when absent or not a string.
std::string_view text_field(const Value& v, std::string_view key) {
  const std::string* s = string_at(v, key);
  return s ? core::trim_unicode(*s) : std::string_view();
}

// Operations insert what they are given as it is; the copy's objects are
// sorted so that the working value stays in the value form the reader takes.
Value copy(const Value& v) { return v.sorted_copy(); }

// Like array_of() below, takes the result of a find() as it comes: nullptr in gives nullptr out,
// as does a value of another kind. That lets an operation test presence and shape in one
// condition.
Object* object_of(Value* v) { return v && v->kind() == Kind::kObject ? &v->as_object() : nullptr; }
Array* array_of(Value* v) { return v && v->kind() == Kind::kArray ? &v->as_array() : nullptr; }

// Every member of `given` set in `target`, replacing what was there.
void merge_into(Object& target, const Value& given) {
  // `given` belongs to the caller's operation list and is const, so a copy is made whose values
  // can be moved. The merge is one level deep: a given "points" list replaces the whole old list,
  // while members that `given` does not name keep their values.
  Value members = copy(given);
  for (auto& [key, value] : members.as_object()) target.insert_or_assign(key, std::move(value));
}

// The first object of `items` with the id `id`, or nullptr.
Value* find_item(Array& items, std::string_view id) {
  const auto it = std::find_if(items.begin(), items.end(), [&](const Value& v) { return string_is(v, "id", id); });
  return it == items.end() ? nullptr : &*it;
}

// One operation: the working document, the operation object, its position.
struct Op {
  // Refers to the working value, not to the caller's screen, and is shared by all operations of a
  // run, so each one sees the edits of those before it.
  Object& doc;
  const Value& args;
  std::size_t n;

  // Positions count from 0: a fault in the third operation starts with "ops[2] ".
  std::unexpected<core::Error> fail(std::string_view what) const { return refused(fmt::format("ops[{}] {}", n, what)); }
  const Value* arg(std::string_view key) const { return args.find(key); }
};

OpResult set_meta(const Op& op) {
  // Only the keys that are given change. Their kinds are not tested here; a value of the wrong
  // kind comes to light when the finished document is read back.
  for (const std::string_view key : {"title", "subtitle", "scope", "assumptions", "questions", "archetype"}) {
    if (const Value* v = op.arg(key)) op.doc.insert_or_assign(std::string(key), copy(*v));
  }
  if (const Value* theme = op.arg("theme")) {
    // A canvas made here gets its width and height as well as a theme, so that it is complete. The
    // default theme is then overwritten by the given one just below, which replaces a theme whole
    // instead of merging it.
    if (!op.doc.find("canvas")) {
      Object canvas;
      canvas.insert_or_assign("width", model::kDefaultCanvasWidth);
      canvas.insert_or_assign("height", model::kDefaultCanvasHeight);
      canvas.insert_or_assign("theme", model::default_theme());
      op.doc.insert_or_assign("canvas", std::move(canvas));
    }
    if (Object* canvas = object_of(op.doc.find("canvas"))) canvas->insert_or_assign("theme", copy(*theme));
  }
  return {};
}

OpResult set_zones(const Op& op) {
  const Value* zones = op.arg("zones");
  if (zones && zones->kind() != Kind::kArray) return op.fail("zones 必须是数组");
  // Replaces the complete list. Leaving out `zones` clears it, whereas a `zones` that is present
  // but no array was refused above.
  op.doc.insert_or_assign("zones", zones ? copy(*zones) : Value(Array{}));
  return {};
}

OpResult set_panels(const Op& op) {
  const Value* panels = op.arg("panels");
  if (!panels || panels->kind() != Kind::kObject) return op.fail("panels 必须是对象");
  // Panels named in the operation are replaced one by one; the others stay.
  if (Object* target = object_of(op.doc.find("panels"))) merge_into(*target, *panels);
  return {};
}

// Changes a unit in part: with a stored {"id":"p1","name":"A","order":3}, a given
// {"id":"p1","name":"B"} changes the name and keeps the order. A unit with an unknown id is
// appended as given.
OpResult upsert_unit(const Op& op) {
  const Value* unit = op.arg("unit");
  if (!unit || unit->kind() != Kind::kObject) return op.fail("upsert_unit 缺少 unit 对象");
  // Views the operation's arguments, not the document, so it stays valid while the units array
  // grows.
  const std::string_view id = text_field(*unit, "id");
  if (id.empty()) return op.fail("upsert_unit 缺少 unit.id");
  Array* units = array_of(op.doc.find("units"));
  if (!units) return refused("画面 units 结构异常");
  if (Value* existing = find_item(*units, id)) {
    // An element found by its id is an object.
    merge_into(existing->as_object(), *unit);
  } else {
    units->push_back(copy(*unit));
  }
  return {};
}

// Also takes the id out of everything that refers to the unit directly: removing "p1" turns
// members ["p1","p2"] into ["p2"] and drops links that start or end at "p1". The group itself
// stays, even with no members left. An id that no unit has is no error.
OpResult remove_unit(const Op& op) {
  const std::string_view id = text_field(op.args, "id");
  if (id.empty()) return op.fail("remove_unit 缺少 id");
  if (Array* units = array_of(op.doc.find("units"))) screen_patch::remove_items_with_id(*units, id);
  if (Array* groups = array_of(op.doc.find("groups"))) {
    for (Value& g : *groups) {
      Object* group = object_of(&g);
      if (Array* members = group ? array_of(group->find("members")) : nullptr) {
        std::erase_if(*members, [&](const Value& m) { return m.kind() == Kind::kString && m.as_string() == id; });
      }
    }
  }
  if (Array* links = array_of(op.doc.find("links"))) screen_patch::remove_links_touching(*links, id);
  return {};
}

// Unlike upsert_unit, replaces a stored group whole: members of the old object that the new one
// lacks are lost, so the caller must send the complete group.
OpResult upsert_group(const Op& op) {
  const Value* group = op.arg("group");
  if (!group || group->kind() != Kind::kObject) return op.fail("upsert_group 缺少 group 对象");
  const std::string_view id = text_field(*group, "id");
  if (id.empty()) return op.fail("upsert_group 缺少 group.id");
  Array* groups = array_of(op.doc.find("groups"));
  if (!groups) return refused("画面 groups 结构异常");
  if (Value* existing = find_item(*groups, id)) {
    *existing = copy(*group);
  } else {
    groups->push_back(copy(*group));
  }
  return {};
}

// Member units of the group stay in the document.
OpResult remove_group(const Op& op) {
  if (Array* groups = array_of(op.doc.find("groups"))) {
    screen_patch::remove_items_with_id(*groups, text_field(op.args, "id"));
  }
  return {};
}

// A link is identified by from, to and kind together. With a stored flow link a->b, a given a->b
// without `kind` replaces it, but a->b of kind "return" is appended beside it.
OpResult upsert_link(const Op& op) {
  const Value* link = op.arg("link");
  if (!link || link->kind() != Kind::kObject) return op.fail("upsert_link 缺少 link 对象");
  const std::string_view from = text_field(*link, "from");
  const std::string_view to = text_field(*link, "to");
  if (from.empty() || to.empty()) return op.fail("upsert_link 缺少 from/to");
  // The kind is taken as given: " flow" matches no stored flow link.
  const std::string_view kind = link_kind(*link);
  Array* links = array_of(op.doc.find("links"));
  if (!links) return refused("画面 links 结构异常");
  if (Value* existing = screen_patch::find_link(*links, from, to, kind)) {
    *existing = copy(*link);
  } else {
    links->push_back(copy(*link));
  }
  return {};
}

OpResult remove_link(const Op& op) {
  const std::string_view from = text_field(op.args, "from");
  const std::string_view to = text_field(op.args, "to");
  // Stays empty when `kind` is absent or not a string, and a blank string trims to empty; in these
  // cases link_matches() ignores the kind and all links between the two ends go.
  std::optional<std::string_view> kind;
  if (string_at(op.args, "kind")) kind = text_field(op.args, "kind");
  if (Array* links = array_of(op.doc.find("links"))) {
    std::erase_if(*links, [&](const Value& l) { return screen_patch::link_matches(l, from, to, kind); });
  }
  return {};
}

// Sets the `tag` of every point object among `owners`' points whose id the
// map names with a string.
void bind_point_tags(Value* owners, const Value& tags) {
  Array* list = array_of(owners);
  if (!list) return;
  for (Value& owner : *list) {
    Object* o = object_of(&owner);
    Array* points = o ? array_of(o->find("points")) : nullptr;
    if (!points) continue;
    for (Value& p : *points) {
      const std::string* id = string_at(p, "id");
      const std::string* tag = id ? string_at(tags, *id) : nullptr;
      // A string id was found in `p`, so it is an object and as_object() holds. An earlier tag is
      // overwritten; points that the map does not name keep theirs.
      if (tag) p.as_object().insert_or_assign("tag", std::string(core::trim_unicode(*tag)));
    }
  }
}

// A binding is either the tag itself or an object with `tag`, `status_map` or both. What the
// binding leaves out is kept: a plain string changes the tag and leaves an existing status map
// alone.
void bind_status_tag(Object& unit, const Value& binding) {
  if (binding.kind() == Kind::kString) {
    unit.insert_or_assign("status_tag", std::string(core::trim_unicode(binding.as_string())));
  } else if (binding.kind() == Kind::kObject) {
    if (const std::string* tag = string_at(binding, "tag")) {
      unit.insert_or_assign("status_tag", std::string(core::trim_unicode(*tag)));
    }
    if (const Value* map = binding.find("status_map")) unit.insert_or_assign("status_map", copy(*map));
  }
}

OpResult bind_tags(const Op& op) {
  if (const Value* tags = op.arg("tags")) {
    if (tags->kind() != Kind::kObject) return op.fail("tags 必须是 {point_id: tag} 映射");
    // One map serves the points of units and of links, so an id that occurs in both gets the same
    // tag in both.
    bind_point_tags(op.doc.find("units"), *tags);
    bind_point_tags(op.doc.find("links"), *tags);
  }
  const Value* status_tags = op.arg("unit_status_tags");
  Array* units = array_of(op.doc.find("units"));
  // The status part is optional: when it is absent or not an object, the operation still succeeds
  // with the point tags set above.
  if (!status_tags || status_tags->kind() != Kind::kObject || !units) return {};
  for (Value& u : *units) {
    const std::string* id = string_at(u, "id");
    if (const Value* binding = id ? status_tags->find(*id) : nullptr) bind_status_tag(u.as_object(), *binding);
  }
  return {};
}

struct Operation {
  std::string_view name;
  OpResult (*apply)(const Op&);
};

// The dispatch table: a new operation needs its function, a row here and a larger array size.
constexpr std::array<Operation, 10> kOperations = {{
    {"set_meta", set_meta},
    {"set_zones", set_zones},
    {"set_panels", set_panels},
    {"upsert_unit", upsert_unit},
    {"remove_unit", remove_unit},
    {"upsert_group", upsert_group},
    {"remove_group", remove_group},
    {"upsert_link", upsert_link},
    {"remove_link", remove_link},
    {"bind_tags", bind_tags},
}};

// Adds only what is absent. A member of the wrong kind is left as it is, which is why the
// operations still test the kind before they use it.
void ensure_member(Object& doc, std::string_view key, Value empty) {
  if (!doc.find(key)) doc.insert_or_assign(std::string(key), std::move(empty));
}

OpResult apply_one(Object& doc, const Value& args, std::size_t n) {
  if (args.kind() != Kind::kObject) return refused(fmt::format("ops[{}] 必须是对象", n));
  const std::string_view name = text_field(args, "op");
  // The name was trimmed but must otherwise match exactly, case included; an empty or absent `op`
  // matches no row and is refused.
  const auto it =
      std::find_if(kOperations.begin(), kOperations.end(), [&](const Operation& o) { return o.name == name; });
  if (it == kOperations.end()) return refused(fmt::format("不支持的局部修改操作：'{}'", name));
  return it->apply(Op{doc, args, n});
}

}  // namespace

core::Result<model::Screen> apply_patch_ops(const model::Screen& screen, std::span<const Value> ops) {
  if (ops.empty()) return refused("ops 必须是非空操作列表");
  Value working = model::screen_to_value(screen);
  if (working.kind() != Kind::kObject) return refused("画面顶层结构异常");
  Object& doc = working.as_object();
  // Must run before the operations: without it, an upsert_unit on a value with no `units` member
  // would be refused as a malformed screen instead of adding the first unit.
  ensure_member(doc, "units", Array{});
  ensure_member(doc, "groups", Array{});
  ensure_member(doc, "links", Array{});
  ensure_member(doc, "panels", Object{});
  for (std::size_t n = 0; n < ops.size(); ++n) {
    if (OpResult done = apply_one(doc, ops[n], n); !done) return core::fail(std::move(done.error()));
  }
  // Reading and validating happen once, after the last operation, so the states in between may be
  // inconsistent: a link may be added before the unit it leads to.
  auto patched = deserialize_screen_from_value(working);
  if (!patched) return refused(fmt::format("局部修改后结构反序列化失败：{}", patched.error().text()));
  if (const std::vector<std::string> problems = validate_screen(*patched); !problems.empty()) {
    return refused(fmt::format("局部修改后模型校验失败：{}", fmt::join(problems, "；")));
  }
  return std::move(*patched);
}

}  // namespace vexa::design
