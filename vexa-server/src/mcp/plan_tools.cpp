#include "vexa-server/src/mcp/writing_tools.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/mcp/arguments.hpp"
#include "vexa-server/src/mcp/plan_service.hpp"
#include "vexa-server/src/mcp/tool_result.hpp"
#include "vexa-server/src/plans/kinds.hpp"
#include "vexa-server/src/plans/request.hpp"
#include "vexa-server/src/plans/store.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

namespace {

struct ApplyArgs {
  std::string plan_id;
};

const j::RecordOf<ApplyArgs>& json_record(std::type_identity<ApplyArgs>) {
  static const auto r = j::Record::of<ApplyArgs>("ApplyArgs", {
                                                                  j::field<&ApplyArgs::plan_id, TextArg>("plan_id"),
                                                              });
  return r;
}

// The refusal of a plan kind that only a caller on this machine may create
// or apply, by its action word; none for every other kind.
std::optional<std::string_view> local_only_refusal(std::string_view action) {
  const plans::PlanKindInfo* kind = plans::kind_named(action);
  // A held plan of no request kind is a plug-in plan of its own (the kept
  // data of an interrupted upgrade): as local-only as the other plug-in plans.
  if (kind == nullptr) return "插件安装、回退、卸载只能在服务所在电脑上（本机访问）发起";
  switch (kind->family) {
    case plans::PlanFamily::kPlugin: return "插件安装、回退、卸载只能在服务所在电脑上（本机访问）发起";
    case plans::PlanFamily::kPush: return "下发工程只能在服务所在电脑上（本机访问）发起";
    case plans::PlanFamily::kProject: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<j::Value> plan_change_tool(net::AppState state, j::Value arguments, bool local) {
  j::Value args = arguments_object(arguments);
  auto request = plans::deserialize_plan_request(std::move(args));
  if (!request) co_return tool_error_owned(fmt::format("变更计划参数解析失败：{}", request.error().message()));
  if (!local) {
    if (const auto refused = local_only_refusal(plans::action_word(*request))) co_return tool_error(*refused);
  }
  plans::PlanRequest taken = std::move(*request);
  const core::Result<j::Value> preview = co_await plan_preview_value(std::move(state), std::move(taken));
  if (!preview) co_return tool_error_owned(fmt::format("生成影响范围计划失败：{}", preview.error().full()));
  co_return tool_result(*preview, false);
}

asio::awaitable<j::Value> apply_plan_tool(net::AppState state, j::Value arguments, bool local) {
  ApplyArgs args = read_arguments<ApplyArgs>(arguments);
  if (args.plan_id.empty()) co_return tool_error_owned(missing_argument("plan_id"));
  // The rule is checked on the held plan without taking it, so a refused
  // plan stays held for a caller on this machine.
  if (!local && state.plans) {
    const std::optional<std::string> action = state.plans->peek_action_label(args.plan_id);
    if (const auto refused = action ? local_only_refusal(*action) : std::nullopt) co_return tool_error(*refused);
  }
  const core::Result<j::Value> outcome = co_await plan_apply_value(std::move(state), std::move(args.plan_id));
  if (!outcome) co_return tool_error_owned(fmt::format("执行变更计划失败：{}", outcome.error().full()));
  co_return tool_result(*outcome, false);
}

}  // namespace vexa::server::mcp
