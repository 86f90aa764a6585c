#pragma once

#include <functional>
#include <optional>
#include <string>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/backup/precheck_store.hpp"
#include "vexa-server/src/backup/snapshots.hpp"

// The apply of a prechecked import: the token spent, the data directory
// checked, a pre-import snapshot taken and the package's project files
// written, all as one project write (project::apply of a file-set change
// whose steps are these), under the backup lock. The import endpoint and
// the receiving side of a push call it; they only adapt its answer.
namespace vexa::server::backup {

// What an applied import did.
struct ImportOutcome {
  std::string preimport_snapshot;  // the snapshot's file name; empty when none was made
  std::string source;              // the precheck's wording
  ProjectSummary summary;          // counts of the project as written
  // The collect configuration the import brings; the default simulation
  // when it has no collect.json.
  model::CollectConfig collect;
};

struct ImportApplied {
  ImportOutcome outcome;
  // "数据源配置没能生效，已沿用默认仿真：" and the load error of the written
  // collect.json, when the runtime could not put it in force.
  std::optional<std::string> collect_error;
};

// The answer of an apply: {"collect_error":…,"ok":true,"result":{
// "preimport_snapshot","source","summary"}}, keys in byte order, compact.
std::string import_answer_json(const ImportApplied& applied);

// What tests replace: the precheck store, the file steps of the write and
// the clock that names the snapshot; and who hears of the snapshot.
struct ImportSeams {
  PrecheckStore* store = nullptr;           // none: backup::precheck_store()
  core::AtomicFileOps* file_ops = nullptr;  // none: the system's
  WallClock now = system_now;
  // Called with the pre-import snapshot's file name once it is taken and
  // before a project file is written, on the blocking pool under both locks
  // (it may take the push files lock, nothing that waits for them).
  std::function<void(const std::string&)> on_snapshot = nullptr;
};

// Applies the precheck of `token` to the project of `state`: takes the
// backup lock, then project::apply of the file-set change, which under the
// project write lock and on the blocking pool spends the token ("预检已过期或不存在，
// 请重新选择工程包"), checks the data directory ("预检编号不属于这个数据目录"),
// reads the current set and takes the pre-import snapshot ("导入前备份当前工程失败，
// 已中止导入，现有工程没有改动" over its failure), then writes the set; a failed
// write is written back ("导入失败，已写回导入前的工程", or "导入失败，自动写回也失败了，
// 请用备份 {} 手动还原", each over the write's failure). A collect.json whose
// gateway addresses carry the masked password gets the stored password
// back, or none where no such address is stored (settle_masked_passwords);
// every other file is written as its bytes. After both locks are
// released it waits for the runtime to take the write in
// (follow_up::runtime_took_write). The fault point "import-written" sits
// after the write, before anything is answered. Errors: those above with their causes,
// kInvalid; "导入异常：{}" (kInternal) when the task threw.
asio::awaitable<core::Result<ImportApplied>> apply_import(net::AppState state, std::string token,
                                                          ImportSeams seams = {});

}  // namespace vexa::server::backup
