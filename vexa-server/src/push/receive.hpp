#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/push/settings.hpp"
#include "vexa-server/src/push/verify.hpp"

// The receiving side of a push: what this server does with the signed
// requests of a sending server (a connection test, the precheck of its
// package, the apply of that precheck and the undo of an apply). Each
// operation checks the signature first (verify_peer_request), then writes
// its receive-log entry and runs the import road of the backup side, so a
// received project is written by the same project write as a local import.
// The operations know no HTTP: the caller hands over the request's headers,
// the request target as sent and the body, and answers the JSON text or the
// error, whose kind gives the status. Run from a request coroutine; the
// file work goes to `state.blocking`.
namespace vexa::server::push {

// The version the hello answer names.
inline constexpr std::string_view kReceiveVersion = "0.2.0";

// What every signed request brings.
struct SignedRequest {
  net::Headers headers;
  std::string target;  // path with its "/api" prefix and the query, as sent
  std::string body;    // as received
  // The precheck's body when the HTTP layer kept it on disk (`body` is then
  // empty): read in pieces, never whole.
  std::shared_ptr<const net::BodyFile> body_file;
  // The precheck's place among the unverified bodies
  // (receive_precheck_head()), kept until its signature is checked.
  BodyAdmission admission;
};

// The label of a pushed package: "{from}（{ip}）下发", or "{ip} 下发" when
// `from` is empty. `from` is cut to its first kEventFromChars characters.
std::string source_label(std::string_view from, std::string_view ip);

// The sender's name read back from a source label: the part before the
// first "（", "下发" removed from its end while it ends with it, trimmed.
std::string sender_from_source(std::string_view source);

// {"name","ok","summary","version"} of this machine and its current project
// (counted tolerantly; an unreadable project counts zeros). Logs "试连".
asio::awaitable<core::Result<std::string>> receive_hello(net::AppState state, SignedRequest req);

// The precheck of the package in `req.body` (handed to the precheck without
// a copy) or `req.body_file` (read in place: hashed, then read by the
// package reader, never held whole), labelled with source_label(from, caller's address), keeping this
// server's collect settings when `keep_comm`. The precheck report with its
// token; a refused package is kInvalid with the whole chain, a crashed task
// kInternal "预检异常：{}". Logs "预检" (not for a crash).
asio::awaitable<core::Result<std::string>> receive_precheck(net::AppState state, SignedRequest req, std::string from,
                                                            bool keep_comm);

// The tests of receive_precheck()'s signature check that the head decides,
// before a byte of the body is read, and the body's place among the
// unverified ones (PeerGuard::admit_body under "预检"): the refusal is the
// one receive_precheck() would answer, logged alike, or kLockedOut when too
// many bodies are on their way in. The admission goes into the request's
// `admission`, and receive_precheck() verifies it as admitted.
asio::awaitable<core::Result<BodyAdmission>> receive_precheck_head(net::AppState state, const net::Headers& headers);

// The apply of {"token": …}: the apply answer of the import. A body of
// another form is kInvalid "请求体要 {"token": …}" (nothing logged, the token
// left alone); a failed apply its error with the whole chain. Logs "下发":
// pending before the apply begins, with the pre-import snapshot as soon as
// it is taken, completed with the outcome.
asio::awaitable<core::Result<std::string>> receive_apply(net::AppState state, SignedRequest req);

// What the receive log says of the newest push's apply, for a sender that
// never heard its answer: {"at","ok","pending","snapshot"}, `at` and
// `snapshot` null when unknown (no push logged, or none taken yet). Pure.
std::string last_push_json(const ReceiveSettings& settings);

// The signed GET that asks last_push_json() (refusals logged under "撤销",
// a success not logged).
asio::awaitable<core::Result<std::string>> receive_last_push(net::AppState state, SignedRequest req);
// The undo by {"snapshot": …}, a pre-import snapshot's file name: the
// snapshot prechecked and applied as an import, an empty project put back as
// empty (backup::EmptyProject::kRestored). kInvalid "请求体要
// {"snapshot": …}" (nothing logged), "只能用下发前的自动备份撤销" for any other
// name, the whole chain of a failed precheck or apply, kInternal "撤销异常：{}"
// for a crashed precheck. Logs "撤销" (not for a bad body or a crash).
asio::awaitable<core::Result<std::string>> receive_undo(net::AppState state, SignedRequest req);

}  // namespace vexa::server::push
