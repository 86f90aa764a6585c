#pragma once

#include "vexa-model/src/model_base.hpp"
#include <cstdint>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"

// The error of a read (or a refused write) through a channel.
namespace vexa::model {

// The four classes of collect errors; the value is the stored code.
enum class CollectErrorKind : std::uint8_t {
  kReadOnly,  // a write towards a device was asked for and refused ("D02")
  kConfig,    // the configuration of the channel cannot be used
  kComm,      // the source could not be reached in time
  kProtocol,  // the source's answer could not be understood
};

// One collect error: its class and, for every class but kReadOnly, the
// message of the code that raised it. A plain value.
class CollectError {
 public:
  static CollectError read_only() { return CollectError(CollectErrorKind::kReadOnly, {}); }
  static CollectError config(std::string message) {
    return CollectError(CollectErrorKind::kConfig, std::move(message));
  }
  static CollectError comm(std::string message) { return CollectError(CollectErrorKind::kComm, std::move(message)); }
  static CollectError protocol(std::string message) {
    return CollectError(CollectErrorKind::kProtocol, std::move(message));
  }

  CollectErrorKind kind() const { return kind_; }
  // The raising code's message; empty for kReadOnly.
  const std::string& message() const { return message_; }

  // The text shown to users: the fixed refusal for kReadOnly, else the
  // class's lead-in ("驱动配置无效：", "通讯断开或超时：", "协议解析失败：")
  // directly followed by the message.
  std::string fmt() const;

  // The error as the system's one error type, for callers that pass it on:
  // fmt() as its message, the class as its kind (kForbidden for the refused
  // write, kInvalid for a configuration, kPeer for a source that failed to
  // answer or answered what cannot be read).
  core::Error to_error() const;

  friend bool operator==(const CollectError&, const CollectError&) = default;

 private:
  CollectError(CollectErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  CollectErrorKind kind_;
  std::string message_;
};

}  // namespace vexa::model
