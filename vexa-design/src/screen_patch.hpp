#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-model/src/screen.hpp"

// Changing a screen document by a short list of edit operations instead of a
// whole new document (the patch tool, and change plans that patch a screen).
namespace vexa::design {

// Applies `ops` in order to the JSON value form of `screen` and reads the
// result back: all or nothing. Each operation is an object naming one of
// set_meta, set_zones, set_panels, upsert_unit, remove_unit, upsert_group,
// remove_group, upsert_link, remove_link, bind_tags under "op", with its
// arguments beside it. Returns the new document, which has passed
// validate_screen(), or the error (kInvalid) with the one Chinese message of
// the first fault: the operation's own ("ops[2] upsert_unit 缺少 unit.id"),
// the reader's ("局部修改后结构反序列化失败：...") or the validation's (its
// messages joined by "；"). The input is never changed; stores nothing.
// Pure; any thread.
core::Result<model::Screen> apply_patch_ops(const model::Screen& screen, std::span<const core::json::Value> ops);

// The array edits under the operations. An element's id, from and to count
// only when they are JSON strings; they are compared byte for byte.
namespace screen_patch {

// Removes, keeping the order of the rest, every object whose `id` is `id`.
void remove_items_with_id(core::json::Array& items, std::string_view id);

// Removes every object whose `from` or whose `to` is `id`.
void remove_links_touching(core::json::Array& links, std::string_view id);

// The first object from `from` to `to` whose link kind (its `kind` when a
// string, else "flow") is `kind`; nullptr when there is none.
core::json::Value* find_link(core::json::Array& links, std::string_view from, std::string_view to,
                             std::string_view kind);

// True for an object from `from` to `to`, of link kind `kind` when that is
// given and not empty.
bool link_matches(const core::json::Value& link, std::string_view from, std::string_view to,
                  std::optional<std::string_view> kind);

}  // namespace screen_patch
}  // namespace vexa::design
