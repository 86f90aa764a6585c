#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/net/app_state.hpp"

// The application of a confirmed plan: the plan taken out of the store (so
// that it applies at most once), re-checked on the project as it is now and
// carried out under the project write lock, which is released right after
// the last write; then the runtime catches up and the answer is built.
namespace vexa::server::plans {

inline constexpr std::string_view kPlanGone = "该变更方案已过期或因服务重启失效，请点击重新生成后再确认执行。";

// The answer of an applied plan; a failed application has none. Written
// with its members in declared order.
struct PlanApplyResponse {
  bool ok = true;
  std::string plan_id;
  std::string action;
  std::string summary;
  core::json::Value details;  // an object, except what a plug-in change reports

  // Compact JSON, members in declared order.
  std::string serialize() const;
  // The JSON object value, keys in byte order.
  core::json::Value to_value() const;
};

const core::json::RecordOf<PlanApplyResponse>& json_record(std::type_identity<PlanApplyResponse>);

// Takes plan `plan_id` (Unicode white space around it ignored) out of
// `state.plans`; a plan not held fails with kPlanGone (kGone) at once, without the
// project write lock. Otherwise waits for the write lock, re-checks and
// carries out the plan, releases the lock after its last write (at once for
// plug-in changes and pushes), waits for the runtime refresh of its kind and
// answers. A failure keeps the text of the step that failed; the plan stays
// consumed. Runs file work on `state.blocking`.
asio::awaitable<core::Result<PlanApplyResponse>> apply_plan(net::AppState state, std::string plan_id);

}  // namespace vexa::server::plans
