#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/push/settings.hpp"

// The sending side of a push: adding a target after a signed hello, testing
// a stored one again, and the three pushes of the project to a stored
// target (precheck, apply, undo). Every signed request runs on the outward
// lane (`state.outward`), every file work on the blocking pool; no lock is
// held while a peer is called. The three pushes record their outcome in the
// target's `last`. Run from a request coroutine.
namespace vexa::server::push {

// What a person typed to add a target.
struct NewTarget {
  std::string name;  // may be empty
  std::string url;
  std::string key;
};

struct AddedTarget {
  core::json::Value hello;  // the peer's hello answer as received
  Target target;            // as stored
};

// The bytes of `text` with every byte but an ASCII letter, digit, "-", ".",
// "_" or "~" written "%XX" (upper-case hex). Pure.
std::string percent_encode(std::string_view text);

// "/api/push/in/precheck?keep_comm=1|0&from=" and `from` percent-encoded.
std::string precheck_path(bool keep_comm, std::string_view from);

// The project of `data_dir` packed without data, read into memory; the
// package file is removed again whether it could be read or not. With
// `mask_passwords` the gateway passwords of collect.json go out as "***":
// a receiver that keeps its own communication settings has no use for them,
// and they need not cross the network. Blocking. Errors: the export's,
// "读取工程包 {} 失败" (the file).
using ProjectPacker =
    std::function<core::Result<std::string>(const std::filesystem::path& data_dir, bool mask_passwords)>;
core::Result<std::string> pack_project(const std::filesystem::path& data_dir, bool mask_passwords);

// The warning of a precheck that sends the gateway passwords of `data_dir`'s
// collect.json in clear: the receiver takes the pushed communication
// settings (`keep_comm` false), the target's address is not https and the
// project's collect.json carries a password. None otherwise. Blocking.
std::optional<std::string> clear_password_warning(const std::filesystem::path& data_dir, const Target& target,
                                                  bool keep_comm);

// Normalises the address and the key, says hello to the peer and stores
// the target under chosen_target_name(). kInvalid: the address rule's
// errors with their chain, "接收口令是 16 位（形如 B5LC-6YNE-4GSA-8ZUF），在对方
// 机器设置页「接收下发」里看" (before any request), "试连失败：{}" (the send's
// message; nothing stored), and store_target()'s.
asio::awaitable<core::Result<AddedTarget>> add_target(net::AppState state, NewTarget request);

// The signed hello to a stored target: the peer's answer, or the send's
// kPeer error. Changes nothing stored.
asio::awaitable<core::Result<core::json::Value>> hello_target(net::AppState state, Target target);

// Packs the project with `pack` on the blocking pool (its gateway passwords
// masked when `keep_comm`) and sends the signed precheck (`from` this
// machine's name): the peer's answer. A failed pack
// is kPeer "打包本机工程失败：{}" (the whole chain), a crashed one kPeer
// "打包异常：{}"; neither sends anything nor touches `last`. The outcome of
// the send is recorded as "预检".
asio::awaitable<core::Result<core::json::Value>> send_precheck(net::AppState state, Target target, bool keep_comm,
                                                               ProjectPacker pack = pack_project);

// The signed apply of {"token"} (recorded as "下发") and undo of
// {"snapshot"} (recorded as "撤销"): the peer's answer or the send's error.
asio::awaitable<core::Result<core::json::Value>> send_apply(net::AppState state, Target target, std::string token);
asio::awaitable<core::Result<core::json::Value>> send_undo(net::AppState state, Target target, std::string snapshot);

// The signed question after an apply that never answered (the peer died or
// the link broke): the peer's newest push as its receive log keeps it,
// {"at","ok","pending","snapshot"}, whose `snapshot` is what the undo needs.
// Records nothing in `last`.
asio::awaitable<core::Result<core::json::Value>> ask_last_push(net::AppState state, Target target);

}  // namespace vexa::server::push
