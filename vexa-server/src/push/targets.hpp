#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/plans/store.hpp"
#include "vexa-server/src/push/settings.hpp"

// The push targets as people name them and as the API and the change plans
// show them. Pure but for find_target(), which reads the targets file.
namespace vexa::server::push {

// The address to store and send to for what a person typed: trimmed, every
// trailing "/" and one trailing "/mcp" removed, "http://" put in front when
// no scheme is given, the scheme in lower case, ":443" (https) or ":8620"
// (http) appended when no port is given. The host keeps the case in which it
// was typed and is not otherwise checked. Errors (kInvalid): "请填对方的地址，
// 比如 192.168.1.20" (nothing left), "地址只能是 http 或 https" (another
// scheme), "地址只要「主机:端口」，不要带路径或账号" (a "/", "@", "?" or "#"
// after the scheme).
core::Result<std::string> normalize_target_url(std::string_view typed);

// The stored target that `text` (trimmed) names: the first whose id equals
// it or whose name equals it without regard to ASCII case; else the first
// whose url equals its normalised address; else the one target whose host
// ends with it or, for a text of digits, whose port equals it. None when
// nothing or more than one target is found in that last step. Reads the
// targets file (blocking); takes no lock.
std::optional<Target> find_target(const std::filesystem::path& data_dir, std::string_view text);

// The target as the API shows it: {added_at, id, key_tail, last, name, url},
// keys in ascending order, `key_tail` the last four characters of the
// normalised key and `last` null when absent. Never the key itself.
core::json::Value target_view(const Target& target);

// A stored target as the change plans hold it. Immutable; any thread.
class StoredTarget final : public plans::PushTarget {
 public:
  explicit StoredTarget(Target target) : target_(std::move(target)) {}

  const std::string& name() const override { return target_.name; }
  const std::string& url() const override { return target_.url; }
  core::json::Value view() const override { return target_view(target_); }
  const Target& target() const { return target_; }

 private:
  const Target target_;
};

}  // namespace vexa::server::push
