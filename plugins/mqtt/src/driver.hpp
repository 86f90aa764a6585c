#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "plugins/kit/src/driver_records.hpp"
#include "plugins/kit/src/session.hpp"
#include "plugins/mqtt/src/session.hpp"

// The three driver tools of the MQTT plug-in over the broker sessions they
// keep: `read` answers from the last message of each tag's topic, `probe`
// tries a session of its own, `browse` listens to a filter for a few
// seconds. One call at a time (the host serializes the calls of a plug-in,
// and the stdio session serves them in order); the broker sessions work on
// their own threads in between.
namespace vexa::plugin::mqtt {

class Driver {
 public:
  // Topics not asked for within `idle` are unsubscribed: the server asks for
  // every tag it reads at least once a minute (the longest poll interval),
  // so after two minutes a topic belongs to no tag that is being read.
  // Sessions not used for 10 minutes are closed.
  explicit Driver(std::chrono::seconds idle = std::chrono::minutes(2)) : idle_(idle) {}

  driver_kit::ReadAnswer read(const driver_kit::ReadRequest& request);
  driver_kit::ProbeAnswer probe(const driver_kit::ProbeRequest& request);
  // Besides the channel's parameters, the arguments may carry "filter" and
  // "seconds" of their own, which take the place of `browse_filter` and
  // `browse_seconds`.
  driver_kit::BrowseAnswer browse(const driver_kit::BrowseRequest& request);

 private:
  struct Kept {
    std::string broker;  // ConnParams::broker()
    std::string client_id;
    std::unique_ptr<Session> session;
    Clock::time_point used;
  };
  Session& session_for(const ConnParams& params, Clock::time_point now);

  // Constant after construction.
  std::chrono::seconds idle_;
  // Used by one call at a time.
  std::map<std::string, Kept> sessions_;  // by ConnParams::session_key()
};

// The stdio MCP session with the tools mqtt_read, mqtt_probe and
// mqtt_browse on `driver`, which must outlive it.
driver_kit::Session make_tool_session(Driver& driver);

// The "%H:%M:%S" local time of `t`.
std::string clock_text(std::chrono::system_clock::time_point t);

}  // namespace vexa::plugin::mqtt
