#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vexa-collect/src/collect_policy.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-model/src/tag_value.hpp"
#include "vexa-server/src/views/tag_view.hpp"

// The items of the tag tool's answer. Its text (pretty JSON, two spaces a
// level, keys in byte order, the answer's number form) goes out as a JSON
// string inside the JSON-RPC answer; the table's items are kept written in
// that escaped form (once per snapshot and collect configuration, by the
// caller), so a call copies them and writes only the live value, quality and
// time of each. Pure or immutable once made; any thread.
namespace vexa::server::mcp {

// Appends one listed tag, escaped, at the depth of an element of the
// answer's "tags" array: the members of its definition that the tool shows,
// its collect policy, live value, quality, references and use.
void append_view_item(std::string& out, const views::TagView& v);

// Appends `text` escaped as the contents of a JSON string (no quotes).
void append_escaped(std::string& out, std::string_view text);

// The items of every tag of `index` under `policies`, each at the depth of
// an element of the answer's "tags" array and escaped, without their live
// entries: per tag four static pieces around the live value, the quality
// and the time of the value.
struct TagItemTexts {
  std::string text;
  // Tag i: pieces [at[4i + k], at[4i + k + 1]) for k = 0..3; the live value
  // follows piece 0, the quality piece 1, the time piece 2.
  std::vector<std::size_t> at;

  static TagItemTexts of(const views::TagIndex& index, const collect::CollectPolicies& policies);

  // Appends tag i of the index this was made of with its live entry `e`
  // (see live_entry()).
  void append_item(std::string& out, std::size_t i, const model::TagValueEntry& e) const;
};

// The entry of tag i of `index` in `live`, or the "unpolled" one.
const model::TagValueEntry& live_entry(const views::TagIndex& index, std::size_t i, const model::TagValueMap& live);

}  // namespace vexa::server::mcp
