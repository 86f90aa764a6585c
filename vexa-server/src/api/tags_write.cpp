#include <algorithm>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "vexa-collect/src/channel_service.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/protocol_catalog.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/tag_calc_check.hpp"
#include "vexa-server/src/api/tags_api.hpp"
#include "vexa-server/src/api/tags_api_error.hpp"
#include "vexa-server/src/api/tags_project.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-project/src/project_batch.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-tags/src/batch_rename.hpp"
#include "vexa-tags/src/table_io.hpp"

namespace vexa::server::tags_api {
namespace {

constexpr std::string_view kSystemPrefix = "System_";
constexpr std::string_view kNoSystemCreate = "系统内置变量（System_*）由引擎自动维护，不能手动新建";
constexpr std::string_view kNoSystemUpdate = "系统内置变量（System_*）为只读运行态变量，不允许修改";

std::expected<model::TagDef, Response> read_tag_body(const Request& req) {
  return read_json(req, [](std::string_view body) -> std::expected<model::TagDef, JsonFailure> {
    auto tag = model::TagDef::deserialize_json_body(body);
    if (!tag) return std::unexpected(json_failure(tag.error()));
    return std::move(*tag);
  });
}

// The problems of the tag itself, then of its address on its channel.
std::vector<std::string> tag_problems(const collect::Runtime& rt, const model::TagDef& tag) {
  std::vector<std::string> problems = tags::table_io::validate_tag_def(tag);
  const model::CollectConfig config = collect::runtime::collect_config(rt);
  for (std::string& p : collect::check_tag_address(tag, config, collect::plugins_of(rt))) problems.push_back(std::move(p));
  return problems;
}

bool is_system(const model::TagDef& tag) {
  return tag.kind == model::TagKind::kSystem || tag.name.starts_with(kSystemPrefix);
}

Response written(int status, api::TagWriteResult result) { return Response::json_text(status, result.serialize()); }

// Loads, checks and saves the table with `tag` appended; the refusal or none.
std::optional<Response> append_tag(const AppState& state, const model::TagDef& tag) {
  auto table = project::load_tags(*state.project);
  if (!table) return api::error_response(500, table.error().message());
  const bool taken = std::any_of(table->begin(), table->end(), [&](const model::TagDef& t) { return t.name == tag.name; });
  if (taken) return api::error_response(409, fmt::format("变量「{}」已存在，不能重复创建", tag.name));
  table->push_back(tag);
  auto formulas = check_calc_with_system_tags(*state.runtime, *table);
  if (!formulas.empty()) return api::details_reply(400, std::move(formulas));
  if (auto saved = project::save_tags(*state.project, std::move(*table)); !saved) {
    return api::error_response(500, saved.error().message());
  }
  return std::nullopt;
}

// The replacement of `old_name` by `tag`, its rename carried through every
// record that names it, saved all or nothing; the answer or the refusal.
std::expected<api::TagWriteResult, Response> replace_tag(const AppState& state, const std::string& old_name,
                                                         const model::TagDef& tag) {
  const ProjectStore& store = *state.project;
  auto table = project::load_tags(store);
  if (!table) return std::unexpected(api::error_response(500, table.error().message()));
  const auto found = std::find_if(table->begin(), table->end(), [&](const model::TagDef& t) { return t.name == old_name; });
  if (found == table->end()) return std::unexpected(api::error_response(404, fmt::format("找不到变量：{}", old_name)));
  const bool renamed = tag.name != old_name;
  const bool taken = std::any_of(table->begin(), table->end(), [&](const model::TagDef& t) { return t.name == tag.name; });
  if (renamed && taken) return std::unexpected(api::error_response(409, fmt::format("目标变量名「{}」已存在", tag.name)));
  auto uses = load_tag_uses(store);
  if (!uses) return std::unexpected(api::error_response(500, uses.error().message()));
  *found = tag;

  tags::batch::RenameOutcome outcome;
  if (renamed) {
    tags::batch::BatchRenamePlan plan;
    plan.items.push_back(tags::batch::BatchRenameItem{old_name, tag.name, 0, std::nullopt});
    auto done = tags::batch::rename_tags(tags::batch::rename_map(plan), *table, uses->screens, uses->alarm_rules,
                                         uses->history_groups, uses->oee.equipments);
    if (!done) return std::unexpected(api::error_response(400, done.error().message()));
    outcome = std::move(*done);
  }
  auto formulas = check_calc_with_system_tags(*state.runtime, *table);
  if (!formulas.empty()) return std::unexpected(api::details_reply(400, std::move(formulas)));

  const project::ProjectBatch batch = renamed_files(*uses, std::move(*table), outcome);
  if (auto saved = project::save_batch(store, batch); !saved) {
    return std::unexpected(api::error_response(500, collect::runtime::error_text(saved.error())));
  }
  return api::TagWriteResult{tag, std::move(outcome.touched_screens), outcome.touched_alarms};
}

}  // namespace

asio::awaitable<Response> create_tag(AppState state, Request req) {
  auto body = read_tag_body(req);
  if (!body) co_return std::move(body.error());
  auto guard = co_await state.write_lock->lock();
  model::TagDef tag = std::move(*body);
  tag.name = std::string(core::trim_unicode(tag.name));
  if (is_system(tag)) co_return api::error_response(400, std::string(kNoSystemCreate));
  auto problems = tag_problems(*state.runtime, tag);
  if (!problems.empty()) co_return api::details_reply(400, std::move(problems));
  auto append = [&state, &tag] { return append_tag(state, tag); };
  auto refused = co_await state.blocking.run(append);
  if (refused) co_return std::move(*refused);
  collect::runtime::wake_collect_loop(*state.runtime);
  co_await collect::runtime::collect_now(state.runtime);
  api::TagWriteResult result;
  result.tag = std::move(tag);
  co_return written(201, std::move(result));
}

asio::awaitable<Response> update_tag(AppState state, Request req) {
  const std::string old_name(req.param("name").value_or(""));
  auto body = read_tag_body(req);
  if (!body) co_return std::move(body.error());
  auto guard = co_await state.write_lock->lock();
  model::TagDef tag = std::move(*body);
  tag.name = std::string(core::trim_unicode(tag.name));
  const bool system_path = core::trim_unicode(old_name).starts_with(kSystemPrefix);
  if (system_path || is_system(tag)) co_return api::error_response(400, std::string(kNoSystemUpdate));
  auto problems = tag_problems(*state.runtime, tag);
  if (!problems.empty()) co_return api::details_reply(400, std::move(problems));
  auto replace = [&state, &old_name, &tag] { return replace_tag(state, old_name, tag); };
  auto result = co_await state.blocking.run(replace);
  if (!result) co_return std::move(result.error());
  co_await collect::runtime::collect_now(state.runtime);
  co_return written(200, std::move(*result));
}

}  // namespace vexa::server::tags_api
