#include "vexa-server/src/mcp/plan_service.hpp"

#include <utility>

#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/api/api_error.hpp"

namespace vexa::server::mcp_api {

namespace j = core::json;

namespace {

// The answer of a change plan operation that this server does not offer yet.
core::Result<j::Value> plans_not_built() { return core::fail(core::Error(std::string(api::kNotImplemented))); }

// The JSON value of a change plan record, or its failure as it is.
template <typename Record>
core::Result<j::Value> answer_of(core::Result<Record> outcome) {
  if (!outcome) return core::fail(std::move(outcome.error()));
  return j::to_value(*outcome);
}

}  // namespace

asio::awaitable<core::Result<j::Value>> plan_preview_value(AppState state, mcp_plan::PlanRequest request) {
  (void)state;
  (void)request;
  co_return plans_not_built();
}

asio::awaitable<core::Result<j::Value>> plan_apply_value(AppState state, std::string plan_id) {
  (void)state;
  (void)plan_id;
  co_return plans_not_built();
}

}  // namespace vexa::server::mcp_api
