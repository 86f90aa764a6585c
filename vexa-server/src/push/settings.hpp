#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_value.hpp"

// The two files of project push in the data directory: push-targets.json
// (the peers this server pushes to, each with the receive key its operator
// handed over) and push-receive.json (whether this server accepts pushes,
// its own receive key and the log of pushed requests). Every operation reads
// the file anew; nothing is cached. Both files hold keys in the clear (the
// MAC needs them), so they are created owner-only and no key is logged.
// Everything here blocks on file work: the blocking pool, never an I/O
// thread.
namespace vexa::server::push {

inline constexpr std::string_view kTargetsFile = "push-targets.json";
inline constexpr std::string_view kReceiveFile = "push-receive.json";
inline constexpr std::string_view kPushLog = "orvanta::push";

// The receive log keeps the newest this many entries of requests that passed
// the signature check, and beside them at most kRefusalSummaries summaries
// of refused ones, so that a caller without the key can neither flush the
// verified entries nor grow the file.
inline constexpr std::size_t kReceiveLogEntries = 30;
inline constexpr std::size_t kRefusalSummaries = 10;
inline constexpr std::size_t kEventFromChars = 60;
inline constexpr std::size_t kEventDetailChars = 200;

// One push target. Read: `id`, `name`, `url` and `key` required.
struct Target {
  std::string id;  // 8 lower-case hexadecimal characters
  std::string name;
  std::string url;       // as made by normalize_target_url()
  std::string key;       // the peer's receive key, normalised
  std::string added_at;  // local time "%Y-%m-%d %H:%M:%S"; may be empty
  // The outcome of the last push to the target; written as null when absent.
  std::optional<core::json::Value> last;

  friend bool operator==(const Target&, const Target&) = default;
};

// The whole of push-targets.json, targets in the order of adding.
struct TargetsFile {
  std::vector<Target> targets;

  friend bool operator==(const TargetsFile&, const TargetsFile&) = default;
};

// One entry of the receive log. Read: `at`, `ip`, `action` and `ok` required.
struct ReceiveEvent {
  std::string at;  // local time "%Y-%m-%d %H:%M:%S"
  std::string ip;
  std::string from;    // the sender's name, at most kEventFromChars
  std::string action;  // "试连", "预检", "下发" or "撤销"
  bool ok = false;
  std::string detail;  // at most kEventDetailChars
  // Present on the summary of refused requests only: how many requests of
  // this address the check refused within the minute of `at`.
  std::optional<std::uint64_t> refused;
  // Present while a push's apply is underway: the nonce of its request. An
  // entry still pending after a restart names an apply the process did not
  // live to finish.
  std::optional<std::string> pending;
  // The pre-import snapshot of a push's apply, written as soon as it is
  // taken, so that the undo stays possible when the apply never answered.
  std::optional<std::string> snapshot;

  friend bool operator==(const ReceiveEvent&, const ReceiveEvent&) = default;
};

// The whole of push-receive.json.
struct ReceiveSettings {
  bool enabled = false;
  std::string key;  // as generated, no separators; may be empty
  std::string key_created_at;
  std::vector<ReceiveEvent> events;  // newest first; see kReceiveLogEntries

  friend bool operator==(const ReceiveSettings&, const ReceiveSettings&) = default;
};

const core::json::RecordOf<Target>& json_record(std::type_identity<Target>);
const core::json::RecordOf<TargetsFile>& json_record(std::type_identity<TargetsFile>);
const core::json::RecordOf<ReceiveEvent>& json_record(std::type_identity<ReceiveEvent>);
const core::json::RecordOf<ReceiveSettings>& json_record(std::type_identity<ReceiveSettings>);

// The one lock that every read-modify-write of either file holds from its
// load to the end of its save (process-wide; a second process on the same
// data directory is not covered). Held only over file work, never across a
// network request, and never taken while the verification lock of
// verify.hpp is held.
[[nodiscard]] std::unique_lock<std::mutex> lock_push_files();

// The targets of `data_dir` in stored order; empty when the file is
// missing, unreadable, not UTF-8 JSON, or breaks the record (a required key
// missing, a wrong type, a key given twice). Silent; takes no lock.
std::vector<Target> load_targets(const std::filesystem::path& data_dir);

// Writes push-targets.json (pretty, keys in declared order, one line feed at
// the end), replacing it atomically; the data directory is created first; a
// new file is owner-only. Error "写入 {} 失败" (the file) with the failure
// as cause. The caller holds lock_push_files().
core::Result<void> save_targets(const std::filesystem::path& data_dir, const TargetsFile& file);

// The receive settings of `data_dir`; the defaults (off, no key, no log) by
// the rule of load_targets(). Silent; takes no lock.
ReceiveSettings load_receive_settings(const std::filesystem::path& data_dir);

// Writes push-receive.json as save_targets() writes its file; the same
// error. The caller holds lock_push_files().
core::Result<void> save_receive_settings(const std::filesystem::path& data_dir, const ReceiveSettings& settings);

// Switches receiving on or off and saves. Switching on with a stored key
// that is not valid (is_valid_key) makes a new key and stamps
// key_created_at; a valid key is kept as stored, also when switching off.
// Logs "接收下发已打开" / "接收下发已关闭" after the save. The settings as
// saved, or the save error. Takes lock_push_files().
core::Result<ReceiveSettings> set_receive_enabled(const std::filesystem::path& data_dir, bool enabled);

// Makes a new key at once (whether receiving is on or off; the old key stops
// working with the next check), stamps key_created_at and saves; logs
// "接收口令已更换". The settings as saved, or the save error. Takes
// lock_push_files().
core::Result<ReceiveSettings> rotate_receive_key(const std::filesystem::path& data_dir);

// Logs one pushed request's outcome (info for success, warning for failure,
// name and detail in full, through log_escaped()) and puts it first in the
// receive log (add_receive_event). A failed save is ignored. Takes
// lock_push_files().
void log_receive_event(const std::filesystem::path& data_dir, std::string_view ip, std::string_view from,
                       std::string_view action, bool ok, std::string_view detail);

// Logs a request that the signature check refused (a warning line) and
// counts it in the receive log's refusal summary of `ip` for this minute
// (add_receive_event). A failed save is ignored. Takes lock_push_files().
void log_receive_refusal(const std::filesystem::path& data_dir, std::string_view ip, std::string_view action,
                         std::string_view detail);

// Puts `event` into `settings.events`: `from` cut to kEventFromChars and
// `detail` to kEventDetailChars characters. An entry of a verified request
// goes first, and the oldest verified entries past kReceiveLogEntries are
// dropped. A refusal (`refused` set) is added to the summary of the same
// address and minute (the first 16 characters of `at`) when there is one,
// taking its action and detail; otherwise it goes first as a new summary,
// and the oldest summaries past kRefusalSummaries are dropped. A refusal
// never drops a verified entry. Pure.
void add_receive_event(ReceiveSettings& settings, ReceiveEvent event);

// Writes a pending entry of a push's apply: `action`, `ip`, not ok, the
// request's `nonce` in `pending`. Takes lock_push_files(); a failed save is
// ignored (the apply goes on: the log never decides an answer).
void begin_receive_event(const std::filesystem::path& data_dir, std::string_view ip, std::string_view action,
                         std::string_view nonce);

// Stores the pre-import snapshot's file name in the pending entry of
// `nonce`, when it is still in the log. Takes lock_push_files().
void note_receive_snapshot(const std::filesystem::path& data_dir, std::string_view nonce, std::string_view snapshot);

// Completes the pending entry of `nonce` with its outcome (logged as
// log_receive_event() logs it); when the entry is gone, adds a new one.
// Takes lock_push_files().
void finish_receive_event(const std::filesystem::path& data_dir, std::string_view nonce, std::string_view ip,
                          std::string_view from, std::string_view action, bool ok, std::string_view detail);

// `text` for a program log line: every control character (U+0000 to U+001F
// and U+007F) written as "\xNN", so that text sent by a peer cannot begin a
// line of its own. Pure.
std::string log_escaped(std::string_view text);

// The current local time as "%Y-%m-%d %H:%M:%S".
std::string now_text();

}  // namespace vexa::server::push
