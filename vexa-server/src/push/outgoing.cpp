/*
 * Carries out the sending side: requests are signed with the target's key and sent over the
 * outward lane, while packing and record keeping go to the blocking pool. Precheck, apply and undo
 * share one helper that sends and then records the outcome; hello and the last-push question send
 * directly and leave no record. Coroutine parameters are taken by value in the public functions,
 * so each coroutine owns its data across suspensions.
 */
#include "vexa-server/src/push/outgoing.hpp"

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-model/src/collect_secrets.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-server/src/backup/export.hpp"
#include "vexa-server/src/push/machine_name.hpp"
#include "vexa-server/src/push/receive_key.hpp"
#include "vexa-server/src/push/run_guarded.hpp"
#include "vexa-server/src/push/send.hpp"
#include "vexa-server/src/push/target_store.hpp"
#include "vexa-server/src/push/targets.hpp"

namespace vexa::server::push {

namespace {

namespace fs = std::filesystem;
namespace json = core::json;

constexpr std::string_view kHelloPath = "/api/push/in/hello";
constexpr std::string_view kPrecheckAction = "预检";
constexpr std::string_view kApplyAction = "下发";
constexpr std::string_view kUndoAction = "撤销";

// Spelled out as ASCII ranges, so the result does not depend on the locale as isalnum would.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string compact(const json::Value& value) {
  std::string out;
  json::TextWriter(out).value(value);
  return out;
}

// One signed POST to the target; its outcome recorded under `action`.
asio::awaitable<core::Result<json::Value>> send_recorded(const net::AppState& state, const Target& target,
                                                         std::string path, std::string content_type, std::string body,
                                                         std::string_view action) {
  SignedCall call{target.url, target.key, "POST", std::move(path), std::move(body), std::move(content_type)};
  auto answer = co_await send_signed(state.outward, std::move(call));
  // Stays empty on success; on failure it is the message alone, without the chain of causes.
  const std::string detail = answer ? std::string() : answer.error().message();
  // Captures by reference, which holds because the coroutine waits for the job before it ends. The
  // lambda returns nothing, so the caller gets the peer's answer whatever came of the recording.
  auto record = [&] { record_target_result(state.data_dir, target.id, action, answer.has_value(), detail); };
  co_await state.blocking.run(record);
  co_return answer;
}

// A small JSON body {"<key>": value}.
std::string one_member(std::string_view key, std::string value) {
  // Built as a JSON value instead of by joining strings, which leaves the escaping of quotes and
  // control characters in the value to the writer.
  json::Object body;
  body.insert_or_assign(std::string(key), std::move(value));
  return compact(json::Value(std::move(body)));
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // char may be signed, and a negative value would not format as two hex digits. Encoding goes
    // byte by byte, so "é" in UTF-8 becomes "%C3%A9" and a space "%20".
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string precheck_path(bool keep_comm, std::string_view from) {
  // keep_comm true with the name "a b" gives "?keep_comm=1&from=a%20b"; encoding the name keeps a
  // "&" in it from starting another parameter.
  return fmt::format("/api/push/in/precheck?keep_comm={}&from={}", keep_comm ? 1 : 0, percent_encode(from));
}

core::Result<std::string> pack_project(const fs::path& data_dir, bool mask_passwords) {
  auto made = backup::export_data_dir(data_dir, backup::ExportOptions{false, mask_passwords, backup::system_now});
  if (!made) return core::fail(std::move(made.error()));
  std::string bytes;
  // Remains false when the file cannot be opened and after a read error, so both cases reach the
  // same error once the package has been removed.
  bool read = false;
  {
    // The inner scope closes the stream before the removal below, because some systems refuse to
    // delete an open file.
    std::ifstream in(*made, std::ios::binary);
    if (in) {
      bytes.assign(std::istreambuf_iterator<char>(in), {});
      read = !in.bad();
    }
  }
  // A failed removal is ignored: the bytes are already in memory, and the result depends on the
  // read alone.
  std::error_code ignored;
  fs::remove(*made, ignored);
  if (!read) {
    return core::fail(core::Error(fmt::format("读取工程包 {} 失败", made->string()), core::ErrorKind::kInternal)
                          .caused_by(std::string("无法读取文件")));
  }
  return bytes;
}

std::optional<std::string> clear_password_warning(const fs::path& data_dir, const Target& target, bool keep_comm) {
  // With keep_comm the package goes out with its passwords masked, and https encrypts the
  // transfer, so neither case needs the file to be read.
  if (keep_comm || target.url.starts_with("https://")) return std::nullopt;
  auto bytes = core::read_file(project::collect_file_path(data_dir));
  if (!bytes) return std::nullopt;
  auto config = model::read_collect_config(*bytes);
  // Masking changes the configuration only if there is a password to mask, so equality means there
  // is nothing to warn about. A file that cannot be read or parsed gives no warning either.
  if (!config || model::masked_collect_config(*config) == *config) return std::nullopt;
  return std::string(
      "不保留对方的通信设置时，本机的网关口令随工程包发给对方；对方地址不是 https，口令在网络上不加密，"
      "可能被同一网络里的人看到");
}

asio::awaitable<core::Result<AddedTarget>> add_target(net::AppState state, NewTarget request) {
  auto url = normalize_target_url(request.url);
  if (!url) co_return core::fail(url.error().full(), core::ErrorKind::kInvalid);
  std::string key = normalize_key(request.key);
  // The length is measured after normalising, so it is the normalised form of the typed key that
  // has to have kKeyLength characters.
  if (key.size() != kKeyLength) {
    co_return core::fail("接收口令是 16 位（形如 B5LC-6YNE-4GSA-8ZUF），在对方机器设置页「接收下发」里看",
                         core::ErrorKind::kInvalid);
  }
  // The address and key are copied into the call, since both are needed again when the target is
  // stored.
  SignedCall call{*url, key, "GET", std::string(kHelloPath), {}, {}};
  auto hello = co_await send_signed(state.outward, std::move(call));
  // Storing comes after a successful hello, so an unreachable peer or a refused key leaves no
  // target behind.
  if (!hello) co_return core::fail(fmt::format("试连失败：{}", hello.error().message()), core::ErrorKind::kInvalid);
  std::string name = chosen_target_name(request.name, *hello, *url);
  // The moves take place when the job runs, by which time the name has already been derived from
  // the address. The job consumes these locals, so it can run only once.
  auto store = [&] { return store_target(state.data_dir, std::move(*url), std::move(key), std::move(name)); };
  auto stored = co_await state.blocking.run(store);
  if (!stored) co_return core::fail(std::move(stored.error()));
  co_return AddedTarget{std::move(*hello), std::move(*stored)};
}

asio::awaitable<core::Result<json::Value>> hello_target(net::AppState state, Target target) {
  // The target is this coroutine's own copy, so its address and key can be moved out; nothing
  // needs its id afterwards because no result is recorded.
  SignedCall call{std::move(target.url), std::move(target.key), "GET", std::string(kHelloPath), {}, {}};
  co_return co_await send_signed(state.outward, std::move(call));
}

asio::awaitable<core::Result<json::Value>> send_precheck(net::AppState state, Target target, bool keep_comm,
                                                         ProjectPacker pack) {
  // keep_comm is passed as the packer's mask_passwords: a receiver that keeps its own settings
  // gets masked passwords. pack is captured by reference and stays alive in this coroutine until
  // the job is done.
  auto packing = [&pack, dir = state.data_dir, keep_comm] { return pack(dir, keep_comm); };
  auto packed = co_await run_guarded(state.blocking, std::move(packing));
  // Two results are nested here. The outer one fails when the packer did not finish normally, the
  // inner one when it returned an error itself; the second dereference below reaches the bytes.
  if (!packed) co_return core::fail(fmt::format("打包异常：{}", packed.error().message()), core::ErrorKind::kPeer);
  if (!*packed) {
    co_return core::fail(fmt::format("打包本机工程失败：{}", packed->error().full()), core::ErrorKind::kPeer);
  }
  co_return co_await send_recorded(state, target, precheck_path(keep_comm, push::machine_name()), "application/zip",
                                   std::move(**packed), kPrecheckAction);
}

asio::awaitable<core::Result<json::Value>> send_apply(net::AppState state, Target target, std::string token) {
  // The token is passed through unchanged and is not checked here, so judging it is left to the
  // peer.
  co_return co_await send_recorded(state, target, "/api/push/in/apply", "application/json",
                                   one_member("token", std::move(token)), kApplyAction);
}

asio::awaitable<core::Result<json::Value>> send_undo(net::AppState state, Target target, std::string snapshot) {
  co_return co_await send_recorded(state, target, "/api/push/in/undo", "application/json",
                                   one_member("snapshot", std::move(snapshot)), kUndoAction);
}

asio::awaitable<core::Result<json::Value>> ask_last_push(net::AppState state, Target target) {
  // A direct send, so asking after a broken apply does not overwrite the outcome recorded for that
  // apply.
  SignedCall call{std::move(target.url), std::move(target.key), "GET", "/api/push/in/last", {}, {}};
  co_return co_await send_signed(state.outward, std::move(call));
}

}  // namespace vexa::server::push
