#include "vexa-server/src/plans/tags.hpp"

#include <iterator>
#include <map>
#include <utility>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/src/zentra_ops.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/plans/delete.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-tags/src/batch.hpp"

namespace vexa::server::plans {
namespace {

using design::autobind::BindCandidate;
// Ordered by the bytes of the name: std::string compares as memcmp does.
using CandidateMap = std::map<std::string, BindCandidate>;

BindCandidate from_tag(const model::TagDef& t) {
  return BindCandidate{
      t.name,     t.desc, t.group, t.unit, std::string(model::kTagDataTypeWords[static_cast<std::size_t>(t.data_type)]),
      "tag_table"};
}

// A gateway variable never carries a unit into binding.
BindCandidate from_variable(const collect::ExternalTagInfo& v) {
  return BindCandidate{v.tag, v.desc, v.device, "", v.data_type, "zentra"};
}

std::string gateway_address(const net::AppState& state, const std::optional<std::string>& zentra_url) {
  if (zentra_url) {
    const std::string_view given = core::trim_unicode(*zentra_url);
    if (!given.empty()) return std::string(given);
  }
  return collect::runtime::collect_config(*state.runtime).zentra_url;
}

CandidateMap table_candidates(const net::ProjectStore& store) {
  CandidateMap out;
  auto table = project::load_tags(store);
  if (!table) {
    core::log::warn(kLogTarget, "读取变量表失败，绑定候选不含工程变量：{}", table.error().message());
    return out;
  }
  for (const model::TagDef& t : *table) out.insert_or_assign(t.name, from_tag(t));
  return out;
}

}  // namespace

asio::awaitable<std::vector<BindCandidate>> collect_bind_candidates(net::AppState state, bool include_zentra,
                                                                    std::optional<std::string> zentra_url) {
  const net::ProjectStore& store = *state.project;
  auto load = [&store] { return table_candidates(store); };
  CandidateMap candidates = co_await state.blocking.run(load);
  if (include_zentra) {
    std::string address = gateway_address(state, zentra_url);
    if (!core::trim_unicode(address).empty()) {
      const collect::GatewayOverview overview = co_await collect::zentra_overview(std::move(address), state.blocking);
      if (overview.online) {
        for (const collect::ExternalTagInfo& v : overview.tags) candidates.try_emplace(v.tag, from_variable(v));
      }
    }
  }
  std::vector<BindCandidate> out;
  out.reserve(candidates.size());
  for (auto& [name, c] : candidates) out.push_back(std::move(c));
  co_return out;
}

}  // namespace vexa::server::plans
