/*
 * Loads and saves the push target list and the receive settings as JSON records, and keeps the
 * receive log inside the latter. The json_record() tables say how each struct maps to its JSON
 * keys. A log entry is made by event_of() and clipped, merged and trimmed in memory by
 * add_receive_event(), while change_log() wraps that in lock, load and save. A push's apply is
 * logged in steps joined by the request's nonce: begin_receive_event() opens the entry,
 * note_receive_snapshot() may add to it, and finish_receive_event() closes it.
 */
#include "vexa-server/src/push/settings.hpp"

#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-server/src/push/receive_key.hpp"

namespace vexa::server::push {

namespace fs = std::filesystem;
namespace json = core::json;

// The record is built on the first call and kept until the process ends, so the returned reference
// stays valid. A missing required key fails the read of the whole file, not of one target: a key
// added here later as required would make a list saved without it load as empty.
const json::RecordOf<Target>& json_record(std::type_identity<Target>) {
  static const auto r = json::Record::of<Target>("Target", {
                                                               json::required<&Target::id>("id"),
                                                               json::required<&Target::name>("name"),
                                                               json::required<&Target::url>("url"),
                                                               json::required<&Target::key>("key"),
                                                               json::field<&Target::added_at>("added_at"),
                                                               json::field<&Target::last>("last").null_when_absent(),
                                                           });
  return r;
}

const json::RecordOf<TargetsFile>& json_record(std::type_identity<TargetsFile>) {
  static const auto r = json::Record::of<TargetsFile>("TargetsFile", {
                                                                         json::field<&TargetsFile::targets>("targets"),
                                                                     });
  return r;
}

const json::RecordOf<ReceiveEvent>& json_record(std::type_identity<ReceiveEvent>) {
  static const auto r =
      json::Record::of<ReceiveEvent>("ReceiveEvent", {
                                                         json::required<&ReceiveEvent::at>("at"),
                                                         json::required<&ReceiveEvent::ip>("ip"),
                                                         json::field<&ReceiveEvent::from>("from"),
                                                         json::required<&ReceiveEvent::action>("action"),
                                                         json::required<&ReceiveEvent::ok>("ok"),
                                                         json::field<&ReceiveEvent::detail>("detail"),
                                                         json::field<&ReceiveEvent::refused>("refused"),
                                                         json::field<&ReceiveEvent::pending>("pending"),
                                                         json::field<&ReceiveEvent::snapshot>("snapshot"),
                                                     });
  return r;
}

// No key is required here, so a file that lacks some of them still loads, with the struct's
// defaults in their place (receiving off when `enabled` is missing).
const json::RecordOf<ReceiveSettings>& json_record(std::type_identity<ReceiveSettings>) {
  static const auto r = json::Record::of<ReceiveSettings>(
      "ReceiveSettings", {
                             json::field<&ReceiveSettings::enabled>("enabled"),
                             json::field<&ReceiveSettings::key>("key"),
                             json::field<&ReceiveSettings::key_created_at>("key_created_at"),
                             json::field<&ReceiveSettings::events>("events"),
                         });
  return r;
}

namespace {

// The record in `data_dir`/`name`, or the defaults for any fault of the file.
template <typename T>
T load_or_default(const fs::path& data_dir, std::string_view name) {
  auto bytes = core::read_file(data_dir / name);
  if (!bytes || !core::is_valid_utf8(*bytes)) return T{};
  auto read = json::read_text<T>(*bytes);
  if (!read) return T{};
  // `*read` is a reference into the result object, so without the move the whole record would be
  // copied.
  return std::move(*read);
}

// Both files hold receive keys: a new file is owner-only. write_atomic
// creates no folder, and the first save on a fresh install (the command line
// switching receiving on) comes before anything else made the data
// directory.
template <typename T>
core::Result<void> save_file(const fs::path& data_dir, std::string_view name, const T& record) {
  const fs::path path = data_dir / name;
  // Puts the file's name in front and keeps the low-level failure as cause, so that callers using
  // full() can show both.
  const auto failed = [&path](const core::Error& cause) {
    return core::fail(core::Error(fmt::format("写入 {} 失败", core::display_path(path)), core::ErrorKind::kInternal)
                          .caused_by(cause));
  };
  std::error_code ec;
  // An existing directory is no error and leaves `ec` clear; the return value would be false in
  // that case, which is why `ec` is tested instead.
  fs::create_directories(data_dir, ec);
  if (ec) return failed(core::Error::from_system(ec));
  auto written = core::write_atomic(path, json::to_file_text(record), true, core::kSecretFileMode);
  if (!written) return failed(written.error());
  return {};
}

// Key and time stamp change together, in memory alone: the caller holds the lock and saves.
void stamp_new_key(ReceiveSettings& settings) {
  settings.key = generate_receive_key();
  settings.key_created_at = now_text();
}

}  // namespace

// The mutex is not recursive: code that holds this lock must not call a function that takes it,
// such as log_receive_event() or rotate_receive_key(). The lock lasts as long as the returned
// object, so it has to be bound to a named variable; a discarded result unlocks at once.
std::unique_lock<std::mutex> lock_push_files() {
  static std::mutex files_mutex;
  return std::unique_lock(files_mutex);
}

std::vector<Target> load_targets(const fs::path& data_dir) {
  return load_or_default<TargetsFile>(data_dir, kTargetsFile).targets;
}

core::Result<void> save_targets(const fs::path& data_dir, const TargetsFile& file) {
  return save_file(data_dir, kTargetsFile, file);
}

ReceiveSettings load_receive_settings(const fs::path& data_dir) {
  return load_or_default<ReceiveSettings>(data_dir, kReceiveFile);
}

core::Result<void> save_receive_settings(const fs::path& data_dir, const ReceiveSettings& settings) {
  return save_file(data_dir, kReceiveFile, settings);
}

core::Result<ReceiveSettings> set_receive_enabled(const fs::path& data_dir, bool enabled) {
  const auto lock = lock_push_files();
  ReceiveSettings settings = load_receive_settings(data_dir);
  settings.enabled = enabled;
  if (enabled && !is_valid_key(settings.key)) stamp_new_key(settings);
  // A failed save returns before the log line, so the program log does not report a switch that
  // was not stored.
  if (auto saved = save_receive_settings(data_dir, settings); !saved) return core::fail(std::move(saved.error()));
  core::log::info(kPushLog, "接收下发已{}", enabled ? "打开" : "关闭");
  return settings;
}

core::Result<ReceiveSettings> rotate_receive_key(const fs::path& data_dir) {
  const auto lock = lock_push_files();
  ReceiveSettings settings = load_receive_settings(data_dir);
  // Stamping the loaded settings instead of fresh ones keeps `enabled` and the receive log across
  // the change of key.
  stamp_new_key(settings);
  if (auto saved = save_receive_settings(data_dir, settings); !saved) return core::fail(std::move(saved.error()));
  core::log::info(kPushLog, "接收口令已更换");
  return settings;
}

// `text` for one program log line: control characters written as \xNN, so
// that a peer's text cannot start a line of its own.
std::string log_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below 0x20;
    // the cast lets the bytes of multi-byte UTF-8 characters through unchanged. A line feed (byte
    // 10) comes out as the four characters \x0a.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
    else out.push_back(c);
  }
  return out;
}

namespace {

// Minutes compare by the "%Y-%m-%d %H:%M" head of an entry's time.
constexpr std::size_t kMinuteChars = 16;

// The presence of `refused` decides, not its count. A pending entry has none and therefore counts
// among the verified ones.
bool is_refusal(const ReceiveEvent& event) { return event.refused.has_value(); }

// Keeps the first `keep` entries for which `pick` holds, and every other.
template <typename Pick>
void keep_newest(std::vector<ReceiveEvent>& events, std::size_t keep, Pick pick) {
  // Relies on the newest-first order of `events`. `seen` goes up only for entries that `pick`
  // accepts, because && stops before it for the others: with `keep` 30, 31 verified entries and 2
  // refusals, the 31st verified entry goes and both refusals stay. It is captured by reference so
  // that copies of the predicate share one count.
  std::size_t seen = 0;
  std::erase_if(events, [&](const ReceiveEvent& e) { return pick(e) && ++seen > keep; });
}

void log_line(std::string_view ip, std::string_view from, std::string_view action, bool ok, std::string_view detail) {
  const std::string named = from.empty() ? std::string() : fmt::format("（{}）", log_escaped(from));
  const std::string detailed = detail.empty() ? std::string() : fmt::format("：{}", log_escaped(detail));
  core::log::event(ok ? core::log::Level::kInfo : core::log::Level::kWarn, kPushLog, "下发接收：{}，对方 {}{}，{}{}",
                   action, log_escaped(ip), named, ok ? "成功" : "失败", detailed);
}

ReceiveEvent event_of(std::string_view ip, std::string_view from, std::string_view action, bool ok,
                      std::string_view detail) {
  // The values are positional, in the declared order of ReceiveEvent; the three nullopt stand for
  // `refused`, `pending` and `snapshot`, which callers set afterwards.
  return ReceiveEvent{now_text(),          std::string(ip), std::string(from), std::string(action), ok,
                      std::string(detail), std::nullopt,    std::nullopt,      std::nullopt};
}

// Changes the receive log under the push files lock; a failed save is
// ignored.
template <typename Change>
void change_log(const fs::path& data_dir, Change change) {
  // One lock over load, change and save, so that two requests ending together cannot overwrite
  // each other's entry. `change` runs with the lock held and must not call anything that takes it
  // again.
  const auto lock = lock_push_files();
  ReceiveSettings settings = load_receive_settings(data_dir);
  change(settings);
  (void)save_receive_settings(data_dir, settings);
}

// An entry's sender name and detail as the log keeps them.
void clip_texts(ReceiveEvent& event) {
  event.from = std::string(core::first_chars(event.from, kEventFromChars));
  event.detail = std::string(core::first_chars(event.detail, kEventDetailChars));
}

// The pointer leads into `settings.events` and is good only until that vector is changed. Finished
// entries have no `pending` and so never match.
ReceiveEvent* pending_entry(ReceiveSettings& settings, std::string_view nonce) {
  for (ReceiveEvent& e : settings.events) {
    if (e.pending && *e.pending == nonce) return &e;
  }
  return nullptr;
}

}  // namespace

void add_receive_event(ReceiveSettings& settings, ReceiveEvent event) {
  // Done before the branch, so that a detail moved into an existing summary is cut as well.
  clip_texts(event);
  auto& events = settings.events;
  if (!is_refusal(event)) {
    events.insert(events.begin(), std::move(event));
    keep_newest(events, kReceiveLogEntries, [](const ReceiveEvent& e) { return !is_refusal(e); });
    return;
  }
  // Refusals at 09:15:07 and 09:15:52 from one address share a summary, one at 09:16:00 starts the
  // next. substr() shortens its count when `at` has fewer than 16 characters, so a short time read
  // from the file does not throw.
  const std::string_view minute = std::string_view(event.at).substr(0, kMinuteChars);
  for (ReceiveEvent& e : events) {
    // is_refusal() comes first: it makes the access to `*e.refused` below valid and keeps a
    // verified entry of the same address from being taken for a summary. A merge adds no entry, so
    // it returns without trimming; the summary keeps its place and the time of its first refusal.
    if (is_refusal(e) && e.ip == event.ip && std::string_view(e.at).substr(0, kMinuteChars) == minute) {
      *e.refused += *event.refused;
      e.action = std::move(event.action);
      e.detail = std::move(event.detail);
      return;
    }
  }
  events.insert(events.begin(), std::move(event));
  keep_newest(events, kRefusalSummaries, is_refusal);
}

void log_receive_event(const fs::path& data_dir, std::string_view ip, std::string_view from, std::string_view action,
                       bool ok, std::string_view detail) {
  // The program log line comes before the file work, so the outcome is on record even when the
  // save fails.
  log_line(ip, from, action, ok, detail);
  change_log(data_dir, [&](ReceiveSettings& s) { add_receive_event(s, event_of(ip, from, action, ok, detail)); });
}

void log_receive_refusal(const fs::path& data_dir, std::string_view ip, std::string_view action,
                         std::string_view detail) {
  log_line(ip, "", action, false, detail);
  ReceiveEvent event = event_of(ip, "", action, false, detail);
  // Marks the entry as a refusal and is also the amount added to an existing summary, so it must
  // be set before add_receive_event() sees the event.
  event.refused = 1;
  change_log(data_dir, [&](ReceiveSettings& s) { add_receive_event(s, std::move(event)); });
}

void begin_receive_event(const fs::path& data_dir, std::string_view ip, std::string_view action,
                         std::string_view nonce) {
  // Stored as not ok with empty detail, which is what remains if the apply never finishes. No
  // program log line is written here; finish_receive_event() writes it with the outcome.
  ReceiveEvent event = event_of(ip, "", action, false, "");
  event.pending = std::string(nonce);
  change_log(data_dir, [&](ReceiveSettings& s) { add_receive_event(s, std::move(event)); });
}

void note_receive_snapshot(const fs::path& data_dir, std::string_view nonce, std::string_view snapshot) {
  change_log(data_dir, [&](ReceiveSettings& s) {
    if (ReceiveEvent* e = pending_entry(s, nonce)) e->snapshot = std::string(snapshot);
  });
}

void finish_receive_event(const fs::path& data_dir, std::string_view nonce, std::string_view ip, std::string_view from,
                          std::string_view action, bool ok, std::string_view detail) {
  log_line(ip, from, action, ok, detail);
  change_log(data_dir, [&](ReceiveSettings& s) {
    // The entry may have been pushed out by 30 newer verified ones, or its save may have failed;
    // the new entry then carries no snapshot. An entry that is found keeps its `at`, `ip`,
    // `action` and `snapshot` from the earlier steps.
    ReceiveEvent* e = pending_entry(s, nonce);
    if (!e) return add_receive_event(s, event_of(ip, from, action, ok, detail));
    e->from = std::string(from);
    e->ok = ok;
    e->detail = std::string(detail);
    // Ends the match by nonce: from here on the entry reads as finished.
    e->pending.reset();
    // The fields were set directly, past add_receive_event(), so the limits have to be applied
    // here.
    clip_texts(*e);
  });
}

// add_receive_event() groups refusals by the first 16 characters of this format, so the two must
// change together.
std::string now_text() { return core::format_local(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S"); }

}  // namespace vexa::server::push
