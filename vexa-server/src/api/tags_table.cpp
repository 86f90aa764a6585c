#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "vexa-collect/src/on_demand.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/query.hpp"
#include "vexa-server/src/api/tags_api.hpp"
#include "vexa-server/src/api/tags_api_error.hpp"
#include "vexa-server/src/api/tags_project.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-server/src/mcp_plan_tags.hpp"
#include "vexa-tags/src/batch_rename.hpp"

namespace vexa::server::tags_api {
namespace {

struct SyncResult {
  std::uint64_t added = 0;
  std::uint64_t total = 0;
};

const core::json::RecordOf<SyncResult>& json_record(std::type_identity<SyncResult>) {
  namespace j = core::json;
  static const auto r = j::Record::of<SyncResult>("SyncResult", {
      j::field<&SyncResult::added>("added"),
      j::field<&SyncResult::total>("total"),
  });
  return r;
}

std::vector<model::TagDef>::const_iterator find_tag(const std::vector<model::TagDef>& table, std::string_view name) {
  return std::find_if(table.begin(), table.end(), [&](const model::TagDef& t) { return t.name == name; });
}

Response not_found(std::string_view name) { return api::error_response(404, fmt::format("找不到变量：{}", name)); }

Response remove_tag(const ProjectStore& store, const std::string& name) {
  auto table = project::load_tags(store);
  if (!table) return api::error_response(500, table.error().message());
  const auto found = find_tag(*table, name);
  if (found == table->end()) return not_found(name);
  auto uses = load_tag_uses(store);
  if (!uses) return api::error_response(500, uses.error().message());
  tags::batch::TagImpact impact = tags::batch::delete_check(name, *table, uses->screens, uses->alarm_rules,
                                                            uses->history_groups, uses->oee.equipments);
  if (impact.blocked) return api::tags_blocked(std::move(impact));
  table->erase(found);
  if (auto saved = project::save_tags(store, std::move(*table)); !saved) {
    return api::error_response(500, saved.error().message());
  }
  return api::json_reply(200, impact);
}

Response sync_tags(const ProjectStore& store) {
  auto screens = project::load_all_screens(store);
  if (!screens) return api::error_response(500, screens.error().message());
  auto outcome = mcp_plan::sync_tags_from_screens(store, *screens);
  if (!outcome) return api::error_response(500, outcome.error().message());
  return api::json_reply(200, SyncResult{outcome->added, outcome->total});
}

Response impact_of(const ProjectStore& store, const std::string& name, const std::string& action,
                   const std::string& to) {
  auto table = project::load_tags(store);
  if (!table) return api::error_response(500, table.error().message());
  if (find_tag(*table, name) == table->end()) return not_found(name);
  auto uses = load_tag_uses(store);
  if (!uses) return api::error_response(500, uses.error().message());
  if (action == "rename") {
    return api::json_reply(200, tags::batch::rename_preview(name, to, *table, uses->screens, uses->alarm_rules,
                                                            uses->history_groups, uses->oee.equipments));
  }
  return api::json_reply(200, tags::batch::delete_check(name, *table, uses->screens, uses->alarm_rules,
                                                        uses->history_groups, uses->oee.equipments));
}

}  // namespace

asio::awaitable<Response> delete_tag(AppState state, Request req) {
  const std::string name(req.param("name").value_or(""));
  auto guard = co_await state.write_lock->lock();
  if (core::trim_unicode(name).starts_with("System_")) {
    co_return api::error_response(400, "系统内置变量（System_*）不允许删除");
  }
  const ProjectStore& store = *state.project;
  auto remove = [&store, &name] { return remove_tag(store, name); };
  co_return co_await state.blocking.run(remove);
}

asio::awaitable<Response> sync_screen_tags(AppState state) {
  auto guard = co_await state.write_lock->lock();
  const ProjectStore& store = *state.project;
  auto sync = [&store] { return sync_tags(store); };
  co_return co_await state.blocking.run(sync);
}

asio::awaitable<Response> tag_impact(AppState state, Request req) {
  const std::string name(req.param("name").value_or(""));
  const api::QueryReader query(req);
  auto action = query.text("action");
  if (!action) co_return std::move(action.error());
  auto to = query.text("to");
  if (!to) co_return std::move(to.error());
  const std::string action_word = action->value_or("delete");
  const std::string target = to->value_or("");
  const ProjectStore& store = *state.project;
  auto check = [&store, &name, &action_word, &target] { return impact_of(store, name, action_word, target); };
  co_return co_await state.blocking.run(check);
}

asio::awaitable<Response> read_tag_now(AppState state, Request req) {
  std::vector<std::string> names;
  names.emplace_back(req.param("name").value_or(""));
  auto results = co_await collect::runtime::read_tags_on_demand(state.runtime, std::move(names));
  if (results.empty()) co_return api::error_response(400, "变量名不能为空");
  if (!results.front().is_tag) co_return not_found(results.front().tag);
  co_return api::json_reply(200, results.front());
}

}  // namespace vexa::server::tags_api
