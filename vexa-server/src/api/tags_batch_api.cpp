#include "vexa-server/src/api/tags_batch_api.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "vexa-collect/src/channel_service.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/protocol_catalog.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/tag_calc_check.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-project/src/project_batch.hpp"
#include "vexa-project/src/project_config.hpp"

namespace vexa::server::api {

namespace {

using tags::batch::BatchCreateRequest;
using tags::batch::BatchRenamePlan;
using tags::batch::BatchRenameRequest;

// The renames of the plan in item order (the map of rename_map() is sorted).
std::vector<std::pair<std::string, std::string>> rename_list(const BatchRenamePlan& plan) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const tags::batch::BatchRenameItem& item : plan.items) {
    if (item.old_name != item.new_name) out.emplace_back(item.old_name, item.new_name);
  }
  return out;
}

// How many rules a rename of `old_name` changes: those whose monitored tag or
// one of whose snapshot tags is `old_name` after trimming.
std::uint64_t rules_naming(std::string_view old_name, std::span<const model::AlarmRule> rules) {
  const auto names = [old_name](const std::string& text) { return core::trim_unicode(text) == old_name; };
  return static_cast<std::uint64_t>(std::count_if(rules.begin(), rules.end(), [&](const model::AlarmRule& r) {
    return names(r.tag) || std::any_of(r.snapshot_tags.begin(), r.snapshot_tags.end(), names);
  }));
}

Response refused_plan(const BatchRenamePlan& plan) {
  std::vector<std::string> lines;
  for (const tags::batch::BatchRenameItem& item : plan.items) {
    if (item.error) lines.push_back(fmt::format("{} → {}：{}", item.old_name, item.new_name, *item.error));
  }
  if (lines.empty()) return error_response_static(400, "批量改名存在冲突");
  return details_reply(400, std::move(lines));
}

std::string join(std::span<const std::string> messages, std::string_view separator) {
  std::string out;
  for (const std::string& m : messages) {
    if (!out.empty()) out += separator;
    out += m;
  }
  return out;
}

}  // namespace

const core::json::RecordOf<BatchCreateResponse>& json_record(std::type_identity<BatchCreateResponse>) {
  static const auto r = core::json::Record::of<BatchCreateResponse>("BatchCreateResponse", {
      core::json::required<&BatchCreateResponse::added>("added"),
      core::json::required<&BatchCreateResponse::names>("names"),
  });
  return r;
}

const core::json::RecordOf<BatchRenameResult>& json_record(std::type_identity<BatchRenameResult>) {
  static const auto r = core::json::Record::of<BatchRenameResult>("BatchRenameResult", {
      core::json::required<&BatchRenameResult::renamed>("renamed"),
      core::json::required<&BatchRenameResult::touched_screens>("touched_screens"),
      core::json::required<&BatchRenameResult::touched_alarms>("touched_alarms"),
  });
  return r;
}

Response create_tags(const AppState& state, const BatchCreateRequest& request) {
  auto table = project::load_tags(*state.project);
  if (!table) return error_response(500, table.error().message());
  auto made = tags::batch::batch_create(request, *table);
  if (!made) return details_reply(400, std::move(made.error()));

  const model::CollectConfig config = collect::runtime::collect_config(*state.runtime);
  const collect::PluginHost& host = collect::plugins_of(*state.runtime);
  std::vector<std::string> problems;
  for (const model::TagDef& tag : *made) {
    auto found = collect::check_tag_address(tag, config, host);
    problems.insert(problems.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  if (!problems.empty()) return details_reply(400, std::move(problems));

  BatchCreateResponse answer;
  for (model::TagDef& tag : *made) {
    answer.names.push_back(tag.name);
    table->push_back(std::move(tag));
  }
  answer.added = answer.names.size();
  if (auto unsound = tags_api::check_calc_with_system_tags(*state.runtime, *table); !unsound.empty()) {
    return details_reply(400, std::move(unsound));
  }
  if (auto saved = project::save_tags(*state.project, std::move(*table)); !saved) {
    return error_response(500, saved.error().message());
  }
  return json_reply(201, answer);
}

Response apply_batch_rename(const AppState& state, const BatchRenameRequest& request, tags_api::TagProject p) {
  const BatchRenamePlan plan =
      tags::batch::batch_rename(request, p.tags, p.screens, p.alarm_rules, p.history_groups, p.oee.equipments);
  if (!plan.ok) return refused_plan(plan);

  const auto renames = rename_list(plan);
  BatchRenameResult answer;
  answer.renamed = renames.size();
  for (const auto& [old_name, new_name] : renames) answer.touched_alarms += rules_naming(old_name, p.alarm_rules);

  // All pairs in one pass: a chain (A->B, B->C) or an exchange within the
  // selection moves every reference by the name it had before the request.
  auto outcome = tags::batch::rename_tags(tags::batch::rename_map(plan), p.tags, p.screens, p.alarm_rules,
                                          p.history_groups, p.oee.equipments);
  if (!outcome) {
    return error_response(400, fmt::format("改名 {} → {} 失败，本次批量改名未保存：{}", renames.front().first,
                                           renames.front().second, outcome.error().message()));
  }
  if (auto unsound = tags_api::check_calc_with_system_tags(*state.runtime, p.tags); !unsound.empty()) {
    return error_response(400, fmt::format("批量改名后公式校验未通过，未保存：{}", join(unsound, "；")));
  }

  const project::ProjectBatch batch = tags_api::renamed_files(p, std::move(p.tags), *outcome);
  if (auto saved = project::save_batch(*state.project, batch); !saved) {
    return error_response(500, saved.error().full());
  }
  const std::set<std::string> touched(outcome->touched_screens.begin(), outcome->touched_screens.end());
  answer.touched_screens.assign(touched.begin(), touched.end());
  return json_reply(200, answer);
}

asio::awaitable<Response> batch_create(AppState state, Request req) {
  auto request = read_json_body<BatchCreateRequest>(req);
  if (!request) co_return std::move(request.error());
  const auto guard = co_await state.write_lock->lock();
  auto work = [&state, &request] { return create_tags(state, *request); };
  Response answer = co_await state.blocking.run(work);
  if (answer.status == 201) collect::runtime::wake_collect_loop(*state.runtime);
  co_return answer;
}

asio::awaitable<Response> batch_rename_preview(AppState state, Request req) {
  auto request = read_json_body<BatchRenameRequest>(req);
  if (!request) co_return std::move(request.error());
  auto work = [&state, &request]() -> Response {
    auto p = tags_api::load_tag_project(*state.project);
    if (!p) return error_response(500, p.error().message());
    return json_reply(200, tags::batch::batch_rename(*request, p->tags, p->screens, p->alarm_rules,
                                                     p->history_groups, p->oee.equipments));
  };
  co_return co_await state.blocking.run(work);
}

asio::awaitable<Response> batch_rename(AppState state, Request req) {
  auto request = read_json_body<BatchRenameRequest>(req);
  if (!request) co_return std::move(request.error());
  const auto guard = co_await state.write_lock->lock();
  auto work = [&state, &request]() -> Response {
    auto p = tags_api::load_tag_project(*state.project);
    if (!p) return error_response(500, p.error().message());
    return apply_batch_rename(state, *request, std::move(*p));
  };
  Response answer = co_await state.blocking.run(work);
  // The runtime collects with the new names before another writer starts.
  if (answer.status == 200) co_await collect::runtime::collect_now(state.runtime);
  co_return answer;
}

}  // namespace vexa::server::api
