/*
 * Replaces a project with the files of a prechecked package and reports how the runtime took them.
 * `apply_import` wraps the steps in a file-set change and runs it under the backup lock. The
 * change calls back into the steps to supply the new and the previous files, and again if writing
 * fails. The steps gather the outcome on the way, and it is read once the change is done. Waiting
 * for the runtime happens after the locks are released.
 */
#include "vexa-server/src/backup/import_apply.hpp"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/fault_point.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-project/src/project_inventory.hpp"
#include "vexa-server/src/backup/precheck.hpp"
#include "vexa-server/src/backup/settings.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"

namespace vexa::server::backup {

namespace fs = std::filesystem;

namespace {

core::Error invalid(std::string message) { return core::Error(std::move(message), core::ErrorKind::kInvalid); }

// The same folder, component by component: separators and a trailing one
// do not matter.
bool same_dir(const fs::path& a, const fs::path& b) {
  // "/srv/vexa/" and "/srv/./vexa" both become "/", "srv", "vexa", since the empty part left by a
  // trailing separator is dropped. The comparison is purely lexical: symbolic links are not
  // resolved, and a relative path does not equal its absolute form.
  auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const fs::path& part : p.lexically_normal()) {
      if (!part.empty()) out.push_back(part);
    }
    return out;
  };
  return parts(a) == parts(b);
}

ProjectSummary summary_of(const backup::ProjectFileSet& files) {
  std::vector<std::string> ignored;
  auto inv = project::load_project_dir(files, false, ignored);
  // A set that does not load gives an empty summary and not an error, so the counts alone cannot
  // stop an import.
  if (!inv) return {};
  return ProjectSummary{inv->screens.size(),        inv->tags.size(),       inv->alarm_rules.size(),
                        inv->history_groups.size(), inv->equipments.size(), inv->shift_ids.size()};
}

// The apply task as the steps of the file-set change: everything up to the
// write runs under the project write lock, and so does the write-back.
class ImportSteps final : public project::FileSetSteps {
 public:
  ImportSteps(fs::path data_dir, std::string token, ImportSeams seams)
      : data_dir_(std::move(data_dir)), token_(std::move(token)), seams_(seams) {}

  // Nothing in the project is changed until this returns, so every failure in here leaves it as it
  // was. The token is taken first and is therefore spent even when a later check fails; the user
  // then needs a new precheck.
  core::Result<void> before(backup::ProjectFileSet& files, backup::ProjectFileSet& previous) override {
    PrecheckStore& store = seams_.store ? *seams_.store : backup::precheck_store();
    std::optional<ImportPrecheck> record = store.take(token_);
    if (!record) return core::fail(invalid("预检已过期或不存在，请重新选择工程包"));
    if (!same_dir(record->data_dir, data_dir_)) return core::fail(invalid("预检编号不属于这个数据目录"));
    // Read before the snapshot and the write: this set settles the masked passwords and is also
    // what a failed write is rolled back to.
    auto current = backup::collect_project_files(data_dir_);
    if (!current) return core::fail(std::move(current.error()));
    auto snapshot = backup::create_snapshot(data_dir_, BackupKind::kPreimport, seams_.now);
    if (!snapshot) {
      return core::fail(invalid("导入前备份当前工程失败，已中止导入，现有工程没有改动").caused_by(snapshot.error()));
    }
    // An empty name means that no snapshot file was made, and then `on_snapshot` is not called.
    outcome_.preimport_snapshot = snapshot->file.value_or("");
    if (seams_.on_snapshot && !outcome_.preimport_snapshot.empty()) seams_.on_snapshot(outcome_.preimport_snapshot);
    outcome_.source = std::move(record->source);
    outcome_.collect = record->collect.value_or(model::CollectConfig{});
    files = std::move(record->files);
    // The precheck settled the masks against the project of its time; this
    // settles them against the project being replaced, and never writes one.
    std::vector<std::string> settled_warnings;
    backup::settle_masked_passwords(files, *current, settled_warnings);
    // Counted after the passwords are settled, so the summary matches the files that are handed
    // over for writing.
    outcome_.summary = summary_of(files);
    // Moved last, because settling the passwords still reads `current`.
    previous = std::move(*current);
    return {};
  }

  // Runs after the write-back was tried, with `back` holding its result. The original write
  // failure remains the cause in both answers; an error of the write-back itself goes to the log
  // alone, while the answer names the snapshot to restore by hand.
  core::Error after_failure(core::Error failure, const core::Result<project::FileSetChanges>& back) override {
    core::log::warn(kBackupLog, "导入写入失败，正在写回导入前内容：{}", failure.full());
    if (back) return invalid("导入失败，已写回导入前的工程").caused_by(failure);
    core::log::warn(kBackupLog, "写回导入前内容失败：{}（导入前快照：{}）", back.error().full(),
                    outcome_.preimport_snapshot);
    return invalid(fmt::format("导入失败，自动写回也失败了，请用备份 {} 手动还原", outcome_.preimport_snapshot))
        .caused_by(failure);
  }

  core::AtomicFileOps& file_ops() override {
    return seams_.file_ops ? *seams_.file_ops : core::AtomicFileOps::system();
  }

  // Moves the outcome out, so call it once, and after the change has succeeded.
  ImportOutcome take_outcome() { return std::move(outcome_); }

 private:
  const fs::path data_dir_;
  const std::string token_;
  const ImportSeams seams_;
  ImportOutcome outcome_;  // filled by before()
};

// The failure of an apply as its callers answer it: the whole chain as the
// message, kInvalid.
core::Error task_failure(const core::Error& error) { return invalid(error.full()); }

// The runtime's verdict on the written collect.json: the answer's
// collect_error, and a warning for what the runtime really runs with.
std::optional<std::string> collect_error_of(const net::AppState& state, const collect::GenerationOutcome& taken) {
  using Status = collect::GenerationOutcome::Status;
  // The import stands even if the runtime did not confirm it in time. The answer then has a null
  // `collect_error`, which means "no error known" and not "configuration in force".
  if (taken.status != Status::kSeen) {
    core::log::warn(kBackupLog, "导入后等待采集运行时接手超时或运行时已停止；工程已写入，下一轮采集会接手");
    return std::nullopt;
  }
  if (!taken.config_error) return std::nullopt;
  // Asked from the runtime and not taken from the import, since the log has to show what
  // collection really runs with after the new file was turned down.
  const model::CollectConfig running = collect::runtime::collect_config(*state.runtime);
  core::log::warn(kBackupLog, "导入的数据源配置没能生效（{}），采集仍按原配置运行：mode={}, channels={}",
                  taken.config_error->full(), running.mode == model::SourceMode::kZentra ? "zentra" : "sim",
                  running.channels.size());
  return fmt::format("数据源配置没能生效，已沿用默认仿真：{}", taken.config_error->full());
}

// The write under the backup lock; the locks are released when it returns.
asio::awaitable<project::OpResult<project::FileSetChanges>> write_locked(net::AppState state,
                                                                         std::shared_ptr<ImportSteps> steps) {
  // The backup lock is taken before the project write lock that the change acquires inside. Code
  // that needs both must keep this order, or two tasks could wait for each other. The guard lives
  // in the coroutine's frame, so it holds across the suspension below.
  core::AsyncMutex::Guard guard = co_await state.backup_lock->lock();
  project::change::ReplaceFileSet change{{}, std::move(steps)};
  co_return co_await follow_up::apply(state, std::move(change));
}

}  // namespace

std::string import_answer_json(const ImportApplied& applied) {
  std::string text;
  // The keys come out in the order of these calls, so a new key belongs at its sorted place:
  // "collect_error", "ok", "result" outside, and "preimport_snapshot", "source", "summary" inside.
  core::json::TextWriter out(text);
  out.begin_object();
  out.key("collect_error");
  if (applied.collect_error) {
    out.string(*applied.collect_error);
  } else {
    out.null();
  }
  out.key("ok");
  out.boolean(true);
  out.key("result");
  out.begin_object();
  out.key("preimport_snapshot");
  out.string(applied.outcome.preimport_snapshot);
  out.key("source");
  out.string(applied.outcome.source);
  out.key("summary");
  out.value(backup::summary_to_value(applied.outcome.summary));
  out.end_object();
  out.end_object();
  return text;
}

asio::awaitable<core::Result<ImportApplied>> apply_import(net::AppState state, std::string token, ImportSeams seams) {
  // Shared with the change, which consumes its own handle; this one keeps the steps alive so that
  // their outcome can still be read afterwards.
  auto steps = std::make_shared<ImportSteps>(state.data_dir, std::move(token), seams);
  // Two layers: an empty optional means the task threw, and a filled one holds either the changes
  // or the error of the operation.
  std::optional<project::OpResult<project::FileSetChanges>> done;
  std::string thrown;
  try {
    done = co_await write_locked(state, steps);
  } catch (const std::exception& e) {
    // Just the text is kept here. The test below looks at `done`, so an exception with an empty
    // message is still reported as one.
    thrown = e.what();
  }
  if (!done) {
    core::log::error(kBackupLog, "导入异常：{}", thrown);
    co_return core::fail(core::Error(fmt::format("导入异常：{}", thrown), core::ErrorKind::kInternal));
  }
  if (!*done) {
    // If the failed operation did write files, the runtime has to take them in as well, and the
    // error is answered after that.
    if (done->error().written) co_await follow_up::runtime_took_write(state);
    co_return core::fail(task_failure(done->error().error));
  }
  core::fault_point("import-written");
  ImportApplied applied{steps->take_outcome(), std::nullopt};
  core::log::info(kBackupLog, "工程已从「{}」导入（导入前备份 {}）", applied.outcome.source,
                  applied.outcome.preimport_snapshot);
  const collect::GenerationOutcome taken = co_await follow_up::runtime_took_write(state);
  applied.collect_error = collect_error_of(state, taken);
  co_return applied;
}

}  // namespace vexa::server::backup
