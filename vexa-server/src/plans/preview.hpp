#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/plans/outside.hpp"
#include "vexa-server/src/plans/request.hpp"

// The preview of a proposed change: what it would touch, what blocks it and
// what only deserves a warning, a one-line summary for the person who
// confirms, and, when nothing blocks, the change stored at once as a pending
// plan. A preview applies nothing; the only writes it can cause are the
// project readers' defaults of missing files. It takes no project write lock.
namespace vexa::server::plans {

// How long a stored plan waits for its confirmation, as previews announce it.
inline constexpr std::uint64_t kPlanLifetimeSec = 86'400;

// The answer of a preview. Written with its members in declared order; an
// absent `plan_id` or `expires_in_sec` is left out.
struct PlanPreview {
  std::optional<std::string> plan_id;  // exactly when executable
  std::string action;
  bool executable = false;
  bool blocked = false;
  bool requires_confirmation = true;
  std::string summary;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;  // an executable preview has none
  core::json::Value impact;
  std::optional<std::uint64_t> expires_in_sec;

  // The JSON object value of the answer, keys in byte order.
  core::json::Value to_value() const;
};

const core::json::RecordOf<PlanPreview>& json_record(std::type_identity<PlanPreview>);

// Previews `request` on the project as it is now and stores an executable
// change in `state.plans` under the request's action word (a plug-in plan
// under its own label). Fails, storing nothing, with the message of a
// project read that the action cannot do without, of a missing screen
// ("找不到画面：{}"), of a push target not found, of a failed precheck, or
// of a plug-in plan that cannot be built. Problems of the change itself are
// never failures. Runs file work on `state.blocking`; suspends besides only
// for the binding candidates, the push precheck and the plug-in install
// plan.
asio::awaitable<core::Result<PlanPreview>> preview_plan(net::AppState state, PlanRequest request);

// The preview of a plug-in plan: its summary, warnings, errors and impact
// under its own label, stored (its action) when the plan carries an action
// and no error. Never fails.
PlanPreview store_if_executable(PlanStore& store, PluginPlan plan);

// Walks a precheck's `changes` from `pos`: the text "{label} {before}→{after}"
// of the next member that is an object whose `before` differs from its
// `after` (missing counts as null) or that has a non-empty `added` or
// `removed` array; `pos` is left after it. None when no such member is left.
std::optional<std::string> describe_change_item(const core::json::Array& changes, std::size_t& pos);

}  // namespace vexa::server::plans
