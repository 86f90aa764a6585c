#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "vexa-core/src/json_value.hpp"

// The connection parameters of an MQTT channel, read from the `params`
// object that the server passes with every tool call. Pure; any thread.
namespace vexa::plugin::mqtt {

struct ConnParams {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string client_id;  // empty: the connection makes one up
  std::string username;
  std::string password;  // a secret: never logged, never part of a message
  bool tls = false;
  std::string ca_file;  // empty with TLS: the system's trusted authorities
  int version = 4;      // the protocol level: 4 for MQTT 3.1.1, 5 for MQTT 5
  int keepalive_s = 30;
  int stale_after_s = 60;
  int qos = 0;
  std::string browse_filter = "#";
  int browse_seconds = 2;
  // A message with a longer payload is dropped on receipt, its tags bad.
  std::size_t max_payload_bytes = kDefaultPayloadLimit;
  // A text value is cut to this many bytes.
  std::size_t max_string_bytes = kDefaultStringLimit;

  static constexpr std::size_t kDefaultPayloadLimit = 1 << 20;
  static constexpr std::size_t kMaxPayloadLimit = 16 << 20;
  static constexpr std::size_t kDefaultStringLimit = 64 << 10;
  static constexpr std::size_t kMaxStringLimit = 512 << 10;

  // What decides the broker session: equal keys share one connection.
  std::string session_key() const;
  // "host:port".
  std::string broker() const;
  // "MQTT 3.1.1" or "MQTT 5".
  std::string version_text() const;
};

// Reads `params` (numbers may also come as numeric texts, booleans as
// "true"/"false"); an error is the Chinese reason.
std::expected<ConnParams, std::string> read_params(const core::json::Value& params);

}  // namespace vexa::plugin::mqtt
