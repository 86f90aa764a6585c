#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-collect/src/collect_policy.hpp"
#include "vexa-collect/src/policy_cache.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/enum_words.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-model/src/tag_value.hpp"
#include "vexa-tags/src/batch_refs.hpp"

namespace vexa::project {
struct ProjectSnapshot;
}

// The tags as the tag page and the tag tools show them: one tag with its
// live value, uses and collect policy, and the index of the tag table that
// both derive once per project snapshot. The writers append to an answer the
// caller is writing (a sink of the kApi number form); everything here is
// pure or immutable once made and may be used on any thread.
namespace vexa::server::views {

// The collect policy of a listed tag: the mode configured on it, the policy
// in force and the Chinese reason for it.
struct CollectPolicy {
  model::CollectMode mode = model::CollectMode::kAuto;
  model::EffectivePolicy effective = model::EffectivePolicy::kIdle;
  std::string reason;

  friend bool operator==(const CollectPolicy&, const CollectPolicy&) = default;
};

const core::json::RecordOf<CollectPolicy>& json_record(std::type_identity<CollectPolicy>);

// One tag of the listing: the tag's members, then `live`, `references`,
// `used` (true when references is not empty) and, when present,
// `collect_policy`.
struct TagView {
  model::TagDef tag;
  model::TagValueEntry live;
  std::vector<tags::batch::TagReference> references;
  std::optional<CollectPolicy> collect_policy;

  // Writes `key` and the views as an array, in the given order.
  static void serialize(core::json::Sink& sink, std::string_view key, std::span<const TagView> views);
};

// The view of a tag of the table: its entry in `live` or, when it has none,
// an empty "unpolled" entry of quality not_inited; its references in `index`.
TagView table_tag_view(const model::TagDef& tag, const model::TagValueMap& live,
                       const tags::batch::ReferenceIndex& index, std::optional<CollectPolicy> policy);

// The view of a System_* tag of the runtime: its entry in `live` or an empty
// "system" entry of quality good, its references in `index`, and the policy
// auto / "system" / "系统内置只读运行变量".
TagView system_tag_view(const model::TagDef& tag, const model::TagValueMap& live,
                        const tags::batch::ReferenceIndex& index);

// The policy of the tag `name` among `policies`, as a view shows it; none
// when the tag has none.
std::optional<CollectPolicy> policy_of(const collect::CollectPolicies& policies, std::string_view name);

// The tag counts of the listing.
struct TagSummary {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t unused = 0;
  std::uint64_t io = 0;
  std::uint64_t internal = 0;
  std::uint64_t calc = 0;
  std::uint64_t system = 0;
  std::uint64_t bad_quality = 0;

  friend bool operator==(const TagSummary&, const TagSummary&) = default;

  // The counts over the views of the table's tags and the number of System_*
  // tags listed beside them; a quality other than good counts as bad.
  static TagSummary of(std::span<const TagView> table, std::size_t system_tags);

  // Writes the member `summary`.
  void serialize_field(core::json::Sink& sink) const;
};

const core::json::RecordOf<TagSummary>& json_record(std::type_identity<TagSummary>);

// What every listing of the tags derives from one snapshot alone: the tag
// table, the references of every tag over the files that may name one, and
// what the collect policies are resolved from. Made once per snapshot
// (tag_index) and kept with it; `tags` points into the snapshot's table, so
// a holder keeps the snapshot too.
struct TagIndex {
  // The tag table could not be read: its error; nothing below is set.
  std::optional<core::Error> table_error;
  // The screens or the alarm rules could not be read (the first such
  // error); the references and policies count them as empty.
  std::optional<core::Error> uses_error;

  std::span<const model::TagDef> tags;
  tags::batch::ReferenceIndex references;
  // What the policies are resolved from, with the screens that the
  // references read too (unreadable history groups count as none, the OEE
  // settings as the default).
  collect::PolicyInputs policy;

  // The policies under `config` (normalised), kept for the last
  // configuration asked for.
  std::shared_ptr<const collect::CollectPolicies> policies_for(const model::CollectConfig& config) const;

 private:
  collect::PolicyCache<collect::CollectPolicies> policy_cache_;
};

// The index of `snap`, made on the first call and shared by every later
// one. Blocks on the snapshot's lazy parts the first time: call it off the
// I/O threads.
std::shared_ptr<const TagIndex> tag_index(const project::ProjectSnapshot& snap);

}  // namespace vexa::server::views
