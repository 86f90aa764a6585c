#include "vexa-server/src/mcp/builtin_tools.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexa-collect/src/on_demand.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/src/zentra_ops.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/mcp/arguments.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

namespace {

struct ZentraTagsArgs {
  std::string zentra_url;
  std::string keyword;
  std::optional<std::uint64_t> limit;
};

const j::RecordOf<ZentraTagsArgs>& json_record(std::type_identity<ZentraTagsArgs>) {
  static const auto r =
      j::Record::of<ZentraTagsArgs>("ZentraTagsArgs", {
                                                          j::field<&ZentraTagsArgs::zentra_url, TextArg>("zentra_url"),
                                                          j::field<&ZentraTagsArgs::keyword, TextArg>("keyword"),
                                                          j::field<&ZentraTagsArgs::limit, CountArg<1, 500>>("limit"),
                                                      });
  return r;
}

constexpr std::uint64_t kDefaultZentraLimit = 100;

bool keyword_matches(const collect::ExternalTagInfo& info, const std::string& keyword) {
  return core::unicode_lower(info.tag).find(keyword) != std::string::npos ||
         core::unicode_lower(info.desc).find(keyword) != std::string::npos ||
         core::unicode_lower(info.device).find(keyword) != std::string::npos;
}

}  // namespace

asio::awaitable<core::Result<j::Value>> read_ondemand_tool(net::AppState state, j::Value arguments) {
  std::optional<std::vector<std::string>> names = string_items(arguments_object(arguments).find("tags"));
  if (!names || names->empty()) {
    co_return core::fail(
        core::Error("参数 tags 不能为空，请传入要单次只读采样的变量名数组", core::ErrorKind::kInvalid));
  }
  // The names are read out; the tree of a long list is not kept through the reads.
  arguments = j::Value();
  const std::vector<collect::TagReadResult> results =
      co_await collect::runtime::read_tags_on_demand(state.runtime, std::move(*names));
  j::Array items;
  items.reserve(results.size());
  for (const collect::TagReadResult& r : results) items.push_back(j::to_value(r));
  j::Object o;
  o.insert_or_assign("count", std::uint64_t{items.size()});
  o.insert_or_assign("items", std::move(items));
  o.insert_or_assign("read_only_device", true);
  co_return j::Value(std::move(o));
}

asio::awaitable<core::Result<j::Value>> zentra_tags_tool(net::AppState state, j::Value arguments) {
  const ZentraTagsArgs args = read_arguments<ZentraTagsArgs>(arguments);
  std::string address = args.zentra_url;
  if (address.empty()) address = collect::runtime::collect_config(*state.runtime).zentra_url;
  collect::GatewayOverview overview = co_await collect::zentra_overview(std::move(address), state.blocking);

  const std::string keyword = core::unicode_lower(args.keyword);
  const std::uint64_t limit = args.limit.value_or(kDefaultZentraLimit);
  std::uint64_t kept = 0;
  j::Array tags;
  for (const collect::ExternalTagInfo& info : overview.tags) {
    if (!keyword.empty() && !keyword_matches(info, keyword)) continue;
    ++kept;
    if (tags.size() < limit) tags.push_back(j::to_value(info));
  }
  j::Object o;
  // The overview's form of the address, with any user:password@ hidden.
  o.insert_or_assign("base_url", std::move(overview.base_url));
  o.insert_or_assign("filtered_tags", kept);
  o.insert_or_assign("message", std::move(overview.message));
  o.insert_or_assign("online", overview.online);
  o.insert_or_assign("read_only", true);
  o.insert_or_assign("tags", std::move(tags));
  o.insert_or_assign("time", std::move(overview.time));
  o.insert_or_assign("total_tags", overview.tag_count);
  o.insert_or_assign("version", std::move(overview.version));
  co_return j::Value(std::move(o));
}

}  // namespace vexa::server::mcp
