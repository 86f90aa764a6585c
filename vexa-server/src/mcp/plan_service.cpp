#include "vexa-server/src/mcp/plan_service.hpp"

#include <utility>

#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/plans/apply.hpp"
#include "vexa-server/src/plans/preview.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

namespace {

// The JSON value of a change plan record, or its failure as it is.
template <typename Record>
core::Result<j::Value> answer_of(core::Result<Record> outcome) {
  if (!outcome) return core::fail(std::move(outcome.error()));
  return outcome->to_value();
}

// A tool answers a JSON string as its text unchanged, so the record keeps
// the order of its members that a value would sort.
template <typename Record>
j::Value declared_order(const Record& record) {
  return j::Value(j::to_pretty(record, core::NumberForm::kApi));
}

}  // namespace

asio::awaitable<core::Result<j::Value>> plan_preview_value(net::AppState state, plans::PlanRequest request) {
  co_return answer_of(co_await plans::preview_plan(std::move(state), std::move(request)));
}

asio::awaitable<core::Result<j::Value>> plugin_plan_preview_value(net::AppState state, plans::PlanRequest request) {
  core::Result<plans::PlanPreview> preview = co_await plans::preview_plan(std::move(state), std::move(request));
  if (!preview) co_return core::fail(std::move(preview.error()));
  co_return declared_order(*preview);
}

asio::awaitable<core::Result<j::Value>> plan_apply_value(net::AppState state, std::string plan_id) {
  core::Result<plans::PlanApplyResponse> outcome = co_await plans::apply_plan(std::move(state), std::move(plan_id));
  if (outcome && plans::is_plugin_action(outcome->action)) co_return declared_order(*outcome);
  co_return answer_of(std::move(outcome));
}

}  // namespace vexa::server::mcp
