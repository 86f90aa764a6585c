#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plugins/mqtt/src/session.hpp"
#include "vexa-core/src/json_value.hpp"

// The three driver tools of the MQTT plug-in over the sessions they keep:
// `read` answers from the last message of each tag's topic, `probe` tries a
// session of its own, `browse` listens to a filter for a few seconds. Each
// takes the tool's arguments ({"params": ..., "tags": [...]}) and gives the
// answer object that goes back as the tool's text. One call at a time (the
// host serializes the calls of a plug-in); the sessions work on their own
// threads in between.
namespace vexa::plugin::mqtt {

namespace json = core::json;

class Driver {
 public:
  // Topics not asked for within `idle` are unsubscribed; sessions not used
  // for 10 minutes are closed.
  explicit Driver(std::chrono::seconds idle = std::chrono::minutes(10)) : idle_(idle) {}

  json::Value read(const json::Value& args);
  json::Value probe(const json::Value& args);
  json::Value browse(const json::Value& args);

 private:
  struct Kept {
    std::unique_ptr<Session> session;
    Clock::time_point used;
  };
  Session& session_for(const ConnParams& params, Clock::time_point now);

  // Constant after construction.
  std::chrono::seconds idle_;
  // Used by one call at a time.
  std::map<std::string, Kept> sessions_;  // by ConnParams::session_key()
};

// The "%H:%M:%S" local time of `t`.
std::string clock_text(std::chrono::system_clock::time_point t);

}  // namespace vexa::plugin::mqtt
