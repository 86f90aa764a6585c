#include "vexa-server/src/mcp/plan_service.hpp"

#include <utility>

#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/plans/apply.hpp"
#include "vexa-server/src/plans/preview.hpp"

namespace vexa::server::mcp_api {

namespace j = core::json;

namespace {

// The JSON value of a change plan record, or its failure as it is.
template <typename Record>
core::Result<j::Value> answer_of(core::Result<Record> outcome) {
  if (!outcome) return core::fail(std::move(outcome.error()));
  return outcome->to_value();
}

}  // namespace

asio::awaitable<core::Result<j::Value>> plan_preview_value(AppState state, mcp_plan::PlanRequest request) {
  co_return answer_of(co_await mcp_plan::preview_plan(std::move(state), std::move(request)));
}

asio::awaitable<core::Result<j::Value>> plan_apply_value(AppState state, std::string plan_id) {
  co_return answer_of(co_await mcp_plan::apply_plan(std::move(state), std::move(plan_id)));
}

}  // namespace vexa::server::mcp_api
