#include "vexa-model/src/enum_words.hpp"
#include "vexa-server/src/mcp/builtin_tools.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-collect/src/channel_mode.hpp"
#include "vexa-collect/src/collect_policy.hpp"
#include "vexa-collect/src/policy_cache.hpp"
#include "vexa-collect/src/frame_access.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/src/system_tags.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-server/src/mcp/arguments.hpp"
#include "vexa-server/src/mcp/tag_items.hpp"
#include "vexa-server/src/views/tag_view.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

namespace {

struct TagsListArgs {
  std::string keyword;
  std::string kind;
  std::optional<bool> include_system;
  std::optional<bool> used;
  std::optional<std::uint64_t> limit;
};

const j::RecordOf<TagsListArgs>& json_record(std::type_identity<TagsListArgs>) {
  static const auto r = j::Record::of<TagsListArgs>(
      "TagsListArgs", {
                          j::field<&TagsListArgs::keyword, TextArg>("keyword"),
                          j::field<&TagsListArgs::kind, TextArg>("kind"),
                          j::field<&TagsListArgs::include_system, FlagArg>("include_system"),
                          j::field<&TagsListArgs::used, FlagArg>("used"),
                          j::field<&TagsListArgs::limit, CountArg<1, 500>>("limit"),
                      });
  return r;
}

constexpr std::uint64_t kDefaultLimit = 120;

// The table names of the last listing that looked up the values of its own
// tags alone, by their places in the index, for the next listing of the
// same tags. Thread-safe; movable (not while in use).
class ListedNames {
 public:
  // The names of the tags at `items` of `index`, over the cycle's view of
  // `project` (the snapshot the index was made of).
  std::shared_ptr<const collect::runtime::TableNames> get(const views::TagIndex& index,
                                                          const std::vector<std::size_t>& items,
                                                          const project::ProjectSnapshot& project) const {
    if (auto kept = find(items)) return kept;
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const std::size_t i : items) names.push_back(index.tags[i].name);
    auto made = std::make_shared<const collect::runtime::TableNames>(collect::cycle_project(project), std::move(names));
    std::lock_guard lock(last_->mutex);
    last_->items = items;
    last_->names = made;
    return made;
  }
  // The names of the last listing when it listed `items`, else none; makes
  // nothing.
  std::shared_ptr<const collect::runtime::TableNames> find(const std::vector<std::size_t>& items) const {
    std::lock_guard lock(last_->mutex);
    if (last_->names && last_->items == items) return last_->names;
    return nullptr;
  }

 private:
  struct Last {
    std::mutex mutex;
    std::vector<std::size_t> items;                             // guarded by mutex
    std::shared_ptr<const collect::runtime::TableNames> names;  // guarded by mutex
  };
  std::unique_ptr<Last> last_ = std::make_unique<Last>();
};

// What the tool derives from the tag index once per snapshot: the
// lower-cased texts that the keyword searches (name, desc, group per tag),
// the number of references of each tag, the items' texts for the last
// collect configuration asked for and the names of the last listing of a
// few tags. Keeps the index it was made of.
struct TagSearch {
  std::shared_ptr<const views::TagIndex> index;
  std::vector<std::string> lowered;
  std::vector<std::size_t> reference_counts;
  collect::PolicyCache<TagItemTexts> items;
  // Held while the items' texts are looked up or made: a call that comes
  // while they are being made (by the preparation after the start) waits
  // for them instead of making them a second time.
  std::unique_ptr<std::mutex> making_items = std::make_unique<std::mutex>();
  ListedNames listed;
};

TagSearch search_of(std::shared_ptr<const views::TagIndex> index) {
  TagSearch in;
  in.index = std::move(index);
  in.lowered.reserve(in.index->tags.size() * 3);
  in.reference_counts.reserve(in.index->tags.size());
  for (const model::TagDef& t : in.index->tags) {
    in.lowered.push_back(core::unicode_lower(t.name));
    in.lowered.push_back(core::unicode_lower(t.desc));
    in.lowered.push_back(core::unicode_lower(t.group));
    in.reference_counts.push_back(tags::batch::references_of(in.index->references, t.name).size());
  }
  return in;
}

// The search of the snapshot `snap` of `store`, made on the first call:
// `snap` is taken again from the store when none is given.
std::shared_ptr<const TagSearch> search_of_snapshot(const net::ProjectStore& store,
                                                    std::shared_ptr<const project::ProjectSnapshot>& snap) {
  if (!snap) snap = store.snapshot();
  // The index is a derived value of the snapshot too: made before, not inside.
  std::shared_ptr<const views::TagIndex> index = views::tag_index(*snap);
  return snap->derived<TagSearch>([&index](const project::ProjectSnapshot&) { return search_of(std::move(index)); });
}

// The items' texts of `search` under `config`.
std::shared_ptr<const TagItemTexts> item_texts(const TagSearch& search, const model::CollectConfig& config) {
  const views::TagIndex& index = *search.index;
  std::lock_guard lock(*search.making_items);
  return search.items.get(config, [&index, &config] { return TagItemTexts::of(index, *index.policies_for(config)); });
}

struct Filter {
  const TagsListArgs& args;
  std::string keyword;  // lower-cased

  // Keeps every tag of the table.
  bool keeps_all() const { return args.kind.empty() && keyword.empty() && !args.used; }

  bool keeps(const model::TagDef& t, std::span<const std::string> lowered, std::size_t refs) const {
    if (!args.kind.empty() && model::kTagKindWords[static_cast<std::size_t>(t.kind)] != args.kind) return false;
    if (!keyword.empty()) {
      bool found = false;
      for (const std::string& text : lowered) found = found || text.find(keyword) != std::string::npos;
      if (!found) return false;
    }
    return !args.used || (refs != 0) == *args.used;
  }
};

// The most work that a listing does on an I/O thread: tags of the table
// searched, and names whose values it computes with the points of the
// screens' frames read for them. Beyond, or before what it needs was made
// once, it runs on the blocking pool.
constexpr std::size_t kLightSearch = 4096;
constexpr std::size_t kLightWork = 4096;

// What reading the values of `listed` reads: its names and those its
// formulas read, and the points of the screens.
std::size_t values_work(const collect::runtime::TableNames& listed) {
  std::size_t points = 0;
  for (const auto& [id, plan] : listed.cycle->frame_plans) points += plan.size();
  return listed.wanted.size() + points;
}

// Appends the answer's pretty text (two spaces, keys in byte order, the
// answer's number form), escaped as the contents of a JSON string, with the
// current values of the tags of `project` (the snapshot the search was made
// of). With `light`, only a listing within the bounds above whose names and
// texts are made already is answered; for any other it returns false
// having appended nothing.
bool append_list_answer(std::string& out, const collect::Runtime& rt, const project::ProjectSnapshot& project,
                        const TagSearch& search, const TagsListArgs& args, bool light) {
  const views::TagIndex& index = *search.index;
  const bool with_system = args.include_system.value_or(false) || args.kind == "system";
  const std::uint64_t limit = args.limit.value_or(kDefaultLimit);
  const Filter filter{args, core::unicode_lower(args.keyword)};
  if (light && !filter.keeps_all() && index.tags.size() > kLightSearch) return false;
  // The items are chosen first: the count of all matches comes before them.
  std::vector<std::size_t> table_items;
  std::vector<std::size_t> system_items;
  std::uint64_t matched = 0;
  if (filter.keeps_all()) {
    matched = index.tags.size();
    table_items.resize(std::min<std::uint64_t>(matched, limit));
    std::iota(table_items.begin(), table_items.end(), std::size_t{0});
  } else {
    for (std::size_t i = 0; i < index.tags.size(); ++i) {
      const model::TagDef& t = index.tags[i];
      const std::span<const std::string> lowered = std::span<const std::string>(search.lowered).subspan(i * 3, 3);
      if (!filter.keeps(t, lowered, search.reference_counts[i])) continue;
      if (++matched <= limit) table_items.push_back(i);
    }
  }
  // A few tags of a large table have their own values looked up, more share
  // the values of the whole table with the tag page; either is computed
  // once per state of the runtime, not per call.
  const bool own_values = table_items.size() * 4 < index.tags.size();
  std::shared_ptr<const collect::runtime::TableNames> listed;
  if (own_values) listed = light ? search.listed.find(table_items) : search.listed.get(index, table_items, project);
  if (light && (!listed || values_work(*listed) > kLightWork)) return false;
  const model::CollectConfig config = collect::runtime::collect_config(rt);
  const std::shared_ptr<const TagItemTexts> items = light ? search.items.find(config) : item_texts(search, config);
  if (!items) return false;
  const auto system = collect::runtime::system_tag_values(rt);
  const auto& [system_defs, system_values] = system;
  if (with_system) {
    for (std::size_t i = 0; i < system_defs.size(); ++i) {
      const model::TagDef& t = system_defs[i];
      const std::string lowered[] = {core::unicode_lower(t.name), core::unicode_lower(t.desc),
                                     core::unicode_lower(t.group)};
      const std::size_t refs = tags::batch::references_of(index.references, t.name).size();
      if (!filter.keeps(t, lowered, refs)) continue;
      if (++matched <= limit) system_items.push_back(i);
    }
  }
  const std::shared_ptr<const model::TagValueMap> values =
      listed ? collect::runtime::current_values_of(rt, project, *listed, system_values)
             : collect::runtime::current_table_values(rt, project, system_values);
  const model::TagValueMap& live = *values;

  out.reserve(out.size() +
              table_items.size() * (items->text.size() / std::max<std::size_t>(index.tags.size(), 1) + 128) + 4096);
  append_escaped(out,
                 fmt::format("{{\n  \"matched_count\": {},\n  \"read_only_device\": true,\n  \"tags\": [", matched));
  bool first = true;
  const auto separate = [&out, &first] {
    out += first ? R"(\n    )" : R"(,\n    )";
    first = false;
  };
  // The entries are looked up before any is written: lookups that do not
  // wait on one another's writing overlap their trips to memory.
  std::vector<const model::TagValueEntry*> entries;
  entries.reserve(table_items.size());
  for (const std::size_t i : table_items) entries.push_back(&live_entry(index, i, live));
  for (std::size_t k = 0; k < table_items.size(); ++k) {
    separate();
    items->append_item(out, table_items[k], *entries[k]);
  }
  for (const std::size_t i : system_items) {
    const model::TagDef& t = system_defs[i];
    const model::TagValueMap& source = live.contains(t.name) ? live : system_values;
    separate();
    append_view_item(out, views::system_tag_view(t, source, index.references));
  }
  if (!first) out += R"(\n  )";
  out += fmt::format(R"(],\n  \"total_in_project\": {}\n}})", index.tags.size());
  return true;
}

}  // namespace

asio::awaitable<core::Result<std::string>> tags_list_tool(net::AppState state, j::Value arguments, std::string out) {
  const TagsListArgs args = read_arguments<TagsListArgs>(arguments);
  const net::ProjectStore& store = *state.project;
  // The index points into the snapshot's tag table: both are kept. While
  // the project is quiet and the search of its snapshot is made, neither
  // needs the blocking pool.
  std::shared_ptr<const project::ProjectSnapshot> snap = store.quiet_snapshot();
  std::shared_ptr<const TagSearch> search = snap ? snap->derived_if_made<TagSearch>() : nullptr;
  auto load = [&store, &snap] {
    snap = nullptr;
    return search_of_snapshot(store, snap);
  };
  if (!search) search = co_await state.blocking.run(load);
  const views::TagIndex& index = *search->index;
  if (index.table_error)
    co_return core::fail(
        core::Error(fmt::format("读取点表失败：{}", index.table_error->full()), core::ErrorKind::kInternal));
  co_await collect::runtime::collect_missing_frames(state.runtime, *snap);
  const collect::Runtime& rt = *state.runtime;
  // A small listing is answered here: its trip to the pool and back would
  // cost more than its work.
  if (append_list_answer(out, rt, *snap, *search, args, true)) co_return std::move(out);
  auto answer = [&rt, &snap, &search, &args, &out]() -> core::Result<std::string> {
    append_list_answer(out, rt, *snap, *search, args, false);
    return std::move(out);
  };
  co_return co_await state.blocking.run(answer);
}

void prepare_tags_list(const net::AppState& state) {
  state.blocking.post([store = state.project, runtime = state.runtime] {
    std::shared_ptr<const project::ProjectSnapshot> snap;
    const std::shared_ptr<const TagSearch> search = search_of_snapshot(*store, snap);
    if (search->index->table_error) return;
    (void)item_texts(*search, collect::runtime::collect_config(*runtime));
  });
}

}  // namespace vexa::server::mcp
