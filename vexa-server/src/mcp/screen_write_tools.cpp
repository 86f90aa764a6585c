#include "vexa-server/src/mcp/writing_tools.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-design/src/screen_read.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-server/src/mcp/arguments.hpp"
#include "vexa-server/src/mcp/plan_service.hpp"
#include "vexa-server/src/mcp/tool_result.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"
#include "vexa-server/src/views/screen_written.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

namespace {

constexpr std::string_view kSaveRefused = "画面拓扑体检未通过，已拒绝保存（请先修复错误）";
constexpr std::string_view kPatchRefused = "局部修改后拓扑体检未通过，已放弃写入";
constexpr std::string_view kPatchMissing = "缺少必填参数 id 或非空 ops 数组";

struct SaveFlags {
  std::optional<bool> sync_tags;
  std::optional<bool> dry_run;
  std::optional<bool> allow_topology_errors;
};

const j::RecordOf<SaveFlags>& json_record(std::type_identity<SaveFlags>) {
  static const auto r = j::Record::of<SaveFlags>(
      "SaveFlags", {
                       j::field<&SaveFlags::sync_tags, FlagArg>("sync_tags"),
                       j::field<&SaveFlags::dry_run, FlagArg>("dry_run"),
                       j::field<&SaveFlags::allow_topology_errors, FlagArg>("allow_topology_errors"),
                   });
  return r;
}

struct PatchArgs {
  std::string id;
  std::optional<bool> sync_tags;
  std::optional<bool> dry_run;
};

const j::RecordOf<PatchArgs>& json_record(std::type_identity<PatchArgs>) {
  static const auto r = j::Record::of<PatchArgs>("PatchArgs", {
                                                                  j::field<&PatchArgs::id, TextArg>("id"),
                                                                  j::field<&PatchArgs::sync_tags, FlagArg>("sync_tags"),
                                                                  j::field<&PatchArgs::dry_run, FlagArg>("dry_run"),
                                                              });
  return r;
}

j::Value refusal(std::string_view message, const project::ScreenChecks& checks) {
  j::Object o;
  o.insert_or_assign("error", message);
  o.insert_or_assign("geometry", checks.geometry.to_value());
  o.insert_or_assign("ok", false);
  o.insert_or_assign("topology", j::to_value(checks.topology));
  return tool_result(o, true);
}

j::Object written_answer(const project::ScreenWritten& w) { return views::screen_written_object(w); }

// The tool answer of a screen write that failed: the refusal of its checks
// with their reports, else the failure text under the tool's prefixes.
struct WriteTexts {
  std::string_view refused;      // the checks refused the document
  std::string_view save_failed;  // prefix of a failed save
  std::string_view read_failed;  // prefix of a stored screen that cannot be read
  std::string_view screen_id;    // the screen the tool was asked for
};

j::Value failure_answer(const project::OpError& e, const WriteTexts& texts) {
  if (e.screen_checks) return refusal(texts.refused, *e.screen_checks);
  if (e.written) return tool_error_owned(fmt::format("画面已保存，但补建点表变量失败：{}", e.error.full()));
  if (e.saving) return tool_error_owned(fmt::format("{}{}", texts.save_failed, e.error.full()));
  if (e.error.kind() == core::ErrorKind::kNotFound)
    return tool_error_owned(fmt::format("找不到画面：{}", texts.screen_id));
  if (e.error.kind() == core::ErrorKind::kInvalid) return tool_error_owned(e.error.message());
  return tool_error_owned(fmt::format("{}{}", texts.read_failed, e.error.full()));
}

// Applies a screen write; the collection pass runs once the screen file is
// written, also when a later step failed.
template <typename Kind>
asio::awaitable<project::OpResult<project::ScreenWritten>> write_screen(net::AppState state, Kind change) {
  auto done = co_await follow_up::apply(state, std::move(change));
  if (done || done.error().written) co_await collect::runtime::collect_now(state.runtime);
  co_return done;
}

// The preview of a dry run, or the error `failure` with the failure text.
asio::awaitable<j::Value> dry_run_answer(net::AppState state, plans::PlanRequest request, std::string_view failure) {
  const core::Result<j::Value> preview = co_await plan_preview_value(std::move(state), std::move(request));
  if (!preview) co_return tool_error_owned(fmt::format("{}{}", failure, preview.error().full()));
  co_return tool_result(*preview, false);
}

}  // namespace

asio::awaitable<j::Value> save_screen_tool(net::AppState state, j::Value arguments) {
  const j::Value& args = arguments_object(arguments);
  const j::Value* given = args.find("screen");
  if (given == nullptr) co_return tool_error_owned(missing_argument("screen"));
  auto read = design::deserialize_screen_value(*given);
  if (!read) co_return tool_error_owned(fmt::format("解析 screen JSON 失败：{}", read.error().text_with_path()));
  const SaveFlags flags = read_arguments<SaveFlags>(arguments);
  // The screen is a record now; its tree is not needed for the checks.
  arguments = j::Value();
  const bool sync_tags = flags.sync_tags.value_or(true);
  if (flags.dry_run.value_or(false)) {
    plans::PlanRequest request = plans::SaveScreenRequest{std::move(*read), sync_tags};
    co_return co_await dry_run_answer(std::move(state), std::move(request), "保存预检失败：");
  }

  const project::ScreenGate gate =
      flags.allow_topology_errors.value_or(false) ? project::ScreenGate::kNone : project::ScreenGate::kTopology;
  const std::string id = read->id;
  project::change::SaveScreen change{std::move(*read), sync_tags, gate};
  auto written = co_await write_screen(state, std::move(change));
  if (!written) co_return failure_answer(written.error(), {kSaveRefused, "保存画面失败：", "保存画面失败：", id});
  j::Object o = written_answer(*written);
  o.insert_or_assign("symbol_misses", written->symbol_misses);
  co_return tool_result(o, false);
}

asio::awaitable<j::Value> patch_screen_tool(net::AppState state, j::Value arguments) {
  const PatchArgs args = read_arguments<PatchArgs>(arguments);
  const j::Value* ops = arguments_object(arguments).find("ops");
  if (args.id.empty() || ops == nullptr || ops->kind() != j::Kind::kArray || ops->as_array().empty()) {
    co_return tool_error(kPatchMissing);
  }
  std::vector<j::Value> op_list = ops->as_array();
  const bool sync_tags = args.sync_tags.value_or(false);
  if (args.dry_run.value_or(false)) {
    plans::PlanRequest request = plans::PatchScreenRequest{args.id, std::move(op_list), sync_tags};
    co_return co_await dry_run_answer(std::move(state), std::move(request), "局部修改预检失败：");
  }

  // The stored screen is read under the write lock, so two patches of one
  // screen apply in turn.
  const std::uint64_t op_count = op_list.size();
  project::change::PatchScreen change{args.id, std::move(op_list), sync_tags, project::ScreenGate::kTopology};
  auto written = co_await write_screen(state, std::move(change));
  if (!written)
    co_return failure_answer(written.error(), {kPatchRefused, "保存局部修改失败：", "读取画面失败：", args.id});
  j::Object o = written_answer(*written);
  o.insert_or_assign("op_count", op_count);
  co_return tool_result(o, false);
}

}  // namespace vexa::server::mcp
