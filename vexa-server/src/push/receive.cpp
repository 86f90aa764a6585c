#include "vexa-server/src/push/receive.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/backup/import_apply.hpp"
#include "vexa-server/src/backup/precheck.hpp"
#include "vexa-server/src/backup/snapshots.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/push/machine_name.hpp"
#include "vexa-server/src/push/run_guarded.hpp"
#include "vexa-server/src/push/settings.hpp"
#include "vexa-server/src/push/signing.hpp"
#include "vexa-server/src/push/verify.hpp"

namespace vexa::server::push {

namespace {

namespace fs = std::filesystem;
namespace json = core::json;

constexpr std::string_view kHello = "试连";
constexpr std::string_view kPrecheck = "预检";
constexpr std::string_view kApply = "下发";
constexpr std::string_view kUndo = "撤销";
constexpr std::string_view kOpenParen = "（";
constexpr std::size_t kDigestPiece = 1 << 20;

struct TokenBody {
  std::string token;
};

struct UndoBody {
  std::string snapshot;
};

const json::RecordOf<TokenBody>& json_record(std::type_identity<TokenBody>) {
  static const auto r = json::Record::of<TokenBody>("TokenBody", {json::required<&TokenBody::token>("token")});
  return r;
}

const json::RecordOf<UndoBody>& json_record(std::type_identity<UndoBody>) {
  static const auto r = json::Record::of<UndoBody>("UndoBody", {json::required<&UndoBody::snapshot>("snapshot")});
  return r;
}

// The signature check, with its file read on the blocking pool.
asio::awaitable<core::Result<void>> verified(const net::AppState& state, const SignedRequest& req,
                                             std::string_view method, std::string_view body, std::string_view action) {
  auto check = [&] { return verify_peer_request(state.data_dir, req.headers, req.target, method, body, action); };
  co_return co_await state.blocking.run(check);
}

// The SHA-256 of the request's body, read in pieces from its file when it
// has one (blocking).
core::Result<std::string> body_digest(const SignedRequest& req) {
  if (!req.body_file) return core::sha256_hex(req.body);
  core::Sha256Stream sha;
  std::vector<char> piece(kDigestPiece);
  for (std::uint64_t at = 0; at < req.body_file->size();) {
    const long n = req.body_file->read_at(at, piece);
    if (n <= 0)
      return core::fail(core::Error("读取上传的工程包失败", core::ErrorKind::kInternal)
                            .caused_by(core::Error::from_errno(n < 0 ? -n : EIO)));
    sha.update(std::string_view(piece.data(), static_cast<std::size_t>(n)));
    at += static_cast<std::uint64_t>(n);
  }
  return sha.hex();
}

// The signature check of a body that may be on disk.
asio::awaitable<core::Result<void>> verified_in_pieces(const net::AppState& state, const SignedRequest& req,
                                                       std::string_view action) {
  auto check = [&]() -> core::Result<void> {
    auto digest = body_digest(req);
    if (!digest) return core::fail(std::move(digest.error()));
    if (req.admission) return verify_admitted_request(state.data_dir, req.headers, req.target, "POST", *digest, action);
    return verify_peer_request_digest(state.data_dir, req.headers, req.target, "POST", *digest, action);
  };
  co_return co_await state.blocking.run(check);
}

asio::awaitable<void> log_event(const net::AppState& state, std::string_view ip, std::string_view from,
                                std::string_view action, bool ok, std::string_view detail) {
  auto write = [&] { log_receive_event(state.data_dir, ip, from, action, ok, detail); };
  co_await state.blocking.run(write);
}

asio::awaitable<void> finish_event(const net::AppState& state, std::string_view nonce, std::string_view ip,
                                   std::string_view from, bool ok, std::string_view detail) {
  auto write = [&] { finish_receive_event(state.data_dir, nonce, ip, from, kApply, ok, detail); };
  co_await state.blocking.run(write);
}

// A failure answered with its whole chain, keeping its kind.
core::Error chained(const core::Error& error) { return core::Error(error.full(), error.kind()); }

core::Error crashed(std::string_view prefix, std::string_view what) {
  return core::Error(fmt::format("{}{}", prefix, what), core::ErrorKind::kInternal);
}

std::string text_of(const json::Value& value) {
  std::string out;
  json::TextWriter(out).value(value);
  return out;
}

std::string hello_answer(const backup::ProjectSummary& summary) {
  json::Object answer;
  answer.insert_or_assign("name", json::Value(push::machine_name()));
  answer.insert_or_assign("ok", json::Value(true));
  answer.insert_or_assign("summary", backup::summary_to_value(summary));
  answer.insert_or_assign("version", json::Value(std::string(kReceiveVersion)));
  return text_of(json::Value(std::move(answer)));
}

// Spends the token of a precheck; a failure is logged under `action` with
// its message and answered with its whole chain.
asio::awaitable<core::Result<backup::ImportApplied>> apply_token(const net::AppState& state, std::string_view ip,
                                                                 std::string token, std::string_view action) {
  auto applied = co_await backup::apply_import(state, std::move(token));
  if (applied) co_return applied;
  co_await log_event(state, ip, "", action, false, applied.error().message());
  co_return core::fail(chained(applied.error()));
}

}  // namespace

std::string last_push_json(const ReceiveSettings& settings) {
  const auto is_push = [](const ReceiveEvent& e) { return e.action == kApply && !e.refused; };
  const auto found = std::ranges::find_if(settings.events, is_push);
  const ReceiveEvent* last = found == settings.events.end() ? nullptr : &*found;
  const auto text_or_null = [](const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); };
  json::Object answer;
  answer.insert_or_assign("at", text_or_null(last ? std::optional(last->at) : std::nullopt));
  answer.insert_or_assign("ok", json::Value(last && last->ok));
  answer.insert_or_assign("pending", json::Value(last && last->pending.has_value()));
  answer.insert_or_assign("snapshot", text_or_null(last ? last->snapshot : std::nullopt));
  return text_of(json::Value(std::move(answer)));
}

std::string source_label(std::string_view from, std::string_view ip) {
  const std::string_view name = core::first_chars(from, kEventFromChars);
  if (name.empty()) return fmt::format("{} 下发", ip);
  return fmt::format("{}（{}）下发", name, ip);
}

std::string sender_from_source(std::string_view source) {
  std::string_view name = source.substr(0, source.find(kOpenParen));
  while (name.ends_with(kApply)) name.remove_suffix(kApply.size());
  return std::string(core::trim_unicode(name));
}

asio::awaitable<core::Result<std::string>> receive_hello(net::AppState state, SignedRequest req) {
  if (auto ok = co_await verified(state, req, "GET", "", kHello); !ok) co_return core::fail(std::move(ok.error()));
  co_await log_event(state, net::peer_ip_text(req.headers), "", kHello, true, "");
  auto count = [&] {
    auto files = backup::collect_project_files(state.data_dir);
    return backup::project_summary(files ? *files : backup::ProjectFileSet{});
  };
  const backup::ProjectSummary summary = co_await state.blocking.run(count);
  co_return hello_answer(summary);
}

asio::awaitable<core::Result<std::string>> receive_precheck(net::AppState state, SignedRequest req, std::string from,
                                                            bool keep_comm) {
  if (auto ok = co_await verified_in_pieces(state, req, kPrecheck); !ok) co_return core::fail(std::move(ok.error()));
  req.admission.reset();
  const std::string ip = net::peer_ip_text(req.headers);
  const std::string sender(core::first_chars(from, kEventFromChars));
  auto check = [&] {
    backup::PackageInput package = std::move(req.body);
    if (req.body_file) package = backup::PackageFile{req.body_file->descriptor()};
    return backup::precheck_upload(state.data_dir, std::move(package), source_label(sender, ip), keep_comm);
  };
  auto report = co_await run_guarded(state.blocking, check);
  if (!report) co_return core::fail(crashed("预检异常：", report.error().message()));
  if (!*report) {
    const std::string chain = report->error().full();
    co_await log_event(state, ip, sender, kPrecheck, false, chain);
    co_return core::fail(core::Error(chain, core::ErrorKind::kInvalid));
  }
  co_await log_event(state, ip, sender, kPrecheck, true, "");
  co_return backup::precheck_report_json(**report);
}

asio::awaitable<core::Result<BodyAdmission>> receive_precheck_head(net::AppState state, const net::Headers& headers) {
  auto check = [&] { return admit_peer_body(state.data_dir, headers, kPrecheck); };
  co_return co_await state.blocking.run(check);
}

asio::awaitable<core::Result<std::string>> receive_apply(net::AppState state, SignedRequest req) {
  if (auto ok = co_await verified(state, req, "POST", req.body, kApply); !ok)
    co_return core::fail(std::move(ok.error()));
  const std::string ip = net::peer_ip_text(req.headers);
  auto body = json::read_bytes<TokenBody>(req.body);
  if (!body) co_return core::fail(core::Error(R"(请求体要 {"token": …})", core::ErrorKind::kInvalid));
  // The entry is on disk before the project is touched and learns the
  // snapshot before a file is written: a process killed anywhere in the
  // apply leaves an entry that names the snapshot the undo needs.
  const std::string nonce(req.headers.get(kNonceHeader).value_or(""));
  co_await state.blocking.run([&] { begin_receive_event(state.data_dir, ip, kApply, nonce); });
  backup::ImportSeams seams;
  seams.on_snapshot = [dir = state.data_dir, nonce](const std::string& name) {
    note_receive_snapshot(dir, nonce, name);
  };
  auto applied = co_await backup::apply_import(state, std::move(body->token), std::move(seams));
  if (!applied) {
    co_await finish_event(state, nonce, ip, "", false, applied.error().message());
    co_return core::fail(chained(applied.error()));
  }
  const std::string detail = fmt::format("下发前备份 {}", applied->outcome.preimport_snapshot);
  co_await finish_event(state, nonce, ip, sender_from_source(applied->outcome.source), true, detail);
  co_return backup::import_answer_json(*applied);
}

asio::awaitable<core::Result<std::string>> receive_last_push(net::AppState state, SignedRequest req) {
  if (auto ok = co_await verified(state, req, "GET", "", kUndo); !ok) co_return core::fail(std::move(ok.error()));
  const ReceiveSettings settings = co_await state.blocking.run([&] { return load_receive_settings(state.data_dir); });
  co_return last_push_json(settings);
}

asio::awaitable<core::Result<std::string>> receive_undo(net::AppState state, SignedRequest req) {
  if (auto ok = co_await verified(state, req, "POST", req.body, kUndo); !ok)
    co_return core::fail(std::move(ok.error()));
  const std::string ip = net::peer_ip_text(req.headers);
  auto body = json::read_bytes<UndoBody>(req.body);
  if (!body) co_return core::fail(core::Error(R"(请求体要 {"snapshot": …})", core::ErrorKind::kInvalid));
  const std::string name = std::move(body->snapshot);
  const auto parsed = backup::parse_snapshot_name(name);
  if (!parsed || parsed->kind != backup::BackupKind::kPreimport) {
    co_await log_event(state, ip, "", kUndo, false, "备份名不对");
    co_return core::fail(core::Error("只能用下发前的自动备份撤销", core::ErrorKind::kInvalid));
  }
  auto check = [&] {
    auto precheck = [](const fs::path& dir, backup::StoredSnapshot& s) {
      return backup::precheck_snapshot(dir, s.file, s.label, backup::EmptyProject::kRestored);
    };
    return backup::precheck_snapshot_by_name(state.data_dir, name, precheck);
  };
  auto report = co_await run_guarded(state.blocking, check);
  if (!report) co_return core::fail(crashed("撤销异常：", report.error().message()));
  if (!*report) {
    const std::string chain = report->error().full();
    co_await log_event(state, ip, "", kUndo, false, chain);
    co_return core::fail(core::Error(chain, core::ErrorKind::kInvalid));
  }
  auto applied = co_await apply_token(state, ip, std::move((*report)->token), kUndo);
  if (!applied) co_return core::fail(std::move(applied.error()));
  co_await log_event(state, ip, "", kUndo, true, fmt::format("还原到 {}", name));
  co_return backup::import_answer_json(*applied);
}

}  // namespace vexa::server::push
