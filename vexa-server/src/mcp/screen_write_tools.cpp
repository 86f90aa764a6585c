#include "vexa-server/src/mcp/writing_tools.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-design/src/layout.hpp"
#include "vexa-design/src/screen_patch.hpp"
#include "vexa-design/src/screen_read.hpp"
#include "vexa-design/src/topology.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_symbols.hpp"
#include "vexa-server/src/mcp/arguments.hpp"
#include "vexa-server/src/mcp/plan_service.hpp"
#include "vexa-server/src/mcp/tool_result.hpp"
#include "vexa-server/src/mcp_plan_tags.hpp"

namespace vexa::server::mcp_api {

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
  static const auto r = j::Record::of<SaveFlags>("SaveFlags", {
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

// The design checks of a document about to be written.
struct Checked {
  design::TopologyReport topology;
  j::Value geometry;
};

Checked check(const model::Screen& screen) {
  return Checked{design::topology_check(screen), design::layout::layout_screen(screen).geometry.to_value()};
}

j::Value refusal(std::string_view message, const Checked& checked) {
  j::Object o;
  o.insert_or_assign("error", message);
  o.insert_or_assign("geometry", checked.geometry);
  o.insert_or_assign("ok", false);
  o.insert_or_assign("topology", j::to_value(checked.topology));
  return tool_result(o, true);
}

// What one write under the project lock did.
struct Written {
  model::Screen screen;
  Checked checked;
  std::string path;
  std::optional<std::string> backup;
  std::uint64_t symbol_misses = 0;
  std::uint64_t synced_tags = 0;
};

// A write refused by the topology check, or failed with a message.
struct Refused {
  Checked checked;
};
using WriteOutcome = std::variant<Written, Refused, std::string>;

// Saves the checked document, then records its symbol misses and, with
// `sync_tags`, adds its missing tags; failures of those two count as 0. The
// caller holds the project write lock.
WriteOutcome store_screen(const ProjectStore& store, model::Screen screen, Checked checked, bool sync_tags,
                          std::string_view failure) {
  auto saved = project::save_screen(store, screen);
  if (!saved) return fmt::format("{}{}", failure, saved.error().full());
  Written w;
  w.path = saved->path.string();
  if (saved->backup_name) w.backup = (saved->path.parent_path() / "backups" / *saved->backup_name).string();
  w.symbol_misses = project::record_symbol_misses(store, screen).value_or(0);
  if (sync_tags) w.synced_tags = mcp_plan::sync_screen_tags(store, screen).value_or(0);
  w.screen = std::move(screen);
  w.checked = std::move(checked);
  return w;
}

WriteOutcome patch_stored(const ProjectStore& store, const std::string& id, const std::vector<j::Value>& ops,
                          bool sync_tags) {
  auto loaded = project::load_screen(store, id);
  if (!loaded) return fmt::format("读取画面失败：{}", loaded.error().full());
  if (!*loaded) return fmt::format("找不到画面：{}", id);
  auto patched = design::apply_patch_ops(**loaded, ops);
  if (!patched) return std::move(patched.error());
  Checked checked = check(*patched);
  if (!checked.topology.ok) return Refused{std::move(checked)};
  return store_screen(store, std::move(*patched), std::move(checked), sync_tags, "保存局部修改失败：");
}

j::Object written_answer(const Written& w) {
  j::Object o;
  o.insert_or_assign("backup", w.backup ? j::Value(*w.backup) : j::Value());
  o.insert_or_assign("geometry", w.checked.geometry);
  o.insert_or_assign("id", w.screen.id);
  o.insert_or_assign("ok", true);
  o.insert_or_assign("path", w.path);
  o.insert_or_assign("synced_tags", w.synced_tags);
  o.insert_or_assign("title", w.screen.title);
  o.insert_or_assign("topology", j::to_value(w.checked.topology));
  return o;
}

// The preview of a dry run, or the error `failure` with the failure text.
asio::awaitable<j::Value> dry_run_answer(AppState state, mcp_plan::PlanRequest request, std::string_view failure) {
  const core::Result<j::Value> preview = co_await plan_preview_value(std::move(state), std::move(request));
  if (!preview) co_return tool_error_owned(fmt::format("{}{}", failure, preview.error().full()));
  co_return tool_result(*preview, false);
}

}  // namespace

asio::awaitable<j::Value> save_screen_tool(AppState state, j::Value arguments) {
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
    mcp_plan::PlanRequest request = mcp_plan::request::SaveScreen{std::move(*read), sync_tags};
    co_return co_await dry_run_answer(std::move(state), std::move(request), "保存预检失败：");
  }

  model::Screen screen = std::move(*read);
  auto run_checks = [&screen] { return check(screen); };
  Checked checked = co_await state.blocking.run(run_checks);
  if (!checked.topology.ok && !flags.allow_topology_errors.value_or(false)) co_return refusal(kSaveRefused, checked);

  const ProjectStore& store = *state.project;
  WriteOutcome outcome;
  {
    const auto guard = co_await state.write_lock->lock();
    auto write = [&] { return store_screen(store, std::move(screen), std::move(checked), sync_tags, "保存画面失败："); };
    outcome = co_await state.blocking.run(write);
  }
  if (auto* failed = std::get_if<std::string>(&outcome)) co_return tool_error_owned(std::move(*failed));
  const Written& w = std::get<Written>(outcome);
  co_await collect::runtime::collect_now(state.runtime);
  j::Object o = written_answer(w);
  o.insert_or_assign("symbol_misses", w.symbol_misses);
  co_return tool_result(o, false);
}

asio::awaitable<j::Value> patch_screen_tool(AppState state, j::Value arguments) {
  const PatchArgs args = read_arguments<PatchArgs>(arguments);
  const j::Value* ops = arguments_object(arguments).find("ops");
  if (args.id.empty() || ops == nullptr || ops->kind() != j::Kind::kArray || ops->as_array().empty()) {
    co_return tool_error(kPatchMissing);
  }
  std::vector<j::Value> op_list = ops->as_array();
  const bool sync_tags = args.sync_tags.value_or(false);
  if (args.dry_run.value_or(false)) {
    mcp_plan::PlanRequest request = mcp_plan::request::PatchScreen{args.id, std::move(op_list), sync_tags};
    co_return co_await dry_run_answer(std::move(state), std::move(request), "局部修改预检失败：");
  }

  const ProjectStore& store = *state.project;
  WriteOutcome outcome;
  {
    // Loaded only under the lock, so two patches of one screen apply in turn.
    const auto guard = co_await state.write_lock->lock();
    auto write = [&] { return patch_stored(store, args.id, op_list, sync_tags); };
    outcome = co_await state.blocking.run(write);
  }
  if (auto* failed = std::get_if<std::string>(&outcome)) co_return tool_error_owned(std::move(*failed));
  if (auto* refused = std::get_if<Refused>(&outcome)) co_return refusal(kPatchRefused, refused->checked);
  const Written& w = std::get<Written>(outcome);
  co_await collect::runtime::collect_now(state.runtime);
  j::Object o = written_answer(w);
  o.insert_or_assign("op_count", std::uint64_t{op_list.size()});
  co_return tool_result(o, false);
}

}  // namespace vexa::server::mcp_api
