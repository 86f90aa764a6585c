#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "plugins/kit/src/driver_records.hpp"
#include "plugins/kit/src/session.hpp"
#include "plugins/mqtt/src/session.hpp"

// The three driver tools of the MQTT plug-in over the broker sessions they
// keep: `read` answers from the last message of each tag's topic, `probe`
// tries a session of its own, `browse` listens to a filter for a few
// seconds. Calls of different channels may come at once (serve_concurrently()
// of the kit), so everything the calls share is under a lock: the kept
// sessions under `mutex_`, each session's topics under its own, each
// message's decoded values under the message's. The broker sessions work on
// their own threads. No answer's text passes kAnswerBudget.
namespace vexa::plugin::mqtt {

class Driver {
 public:
  static constexpr std::size_t kAnswerBudget = 1000 * 1000;

  struct Options {
    // Topics not asked for within `idle` are unsubscribed: the server asks
    // for every tag it reads at least once a minute (the longest poll
    // interval), so after two minutes a topic belongs to no tag being read.
    std::chrono::seconds idle = std::chrono::minutes(2);
    // A session not used for this long is closed; beyond `max_sessions`
    // the one unused the longest is closed first.
    std::chrono::seconds session_idle = std::chrono::seconds(60);
    std::size_t max_sessions = 64;
    // The seed of derived client ids; empty: server_seed().
    std::string seed;
  };

  Driver();
  explicit Driver(Options options);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // `channel_id`: the channel the server reads (empty for a call that
  // names none); it decides the client id (client_id.hpp).
  driver_kit::ReadAnswer read(const driver_kit::ReadRequest& request, std::string_view channel_id = {});
  driver_kit::ProbeAnswer probe(const driver_kit::ProbeRequest& request);
  // Besides the channel's parameters, the arguments may carry "filter" and
  // "seconds" of their own, which take the place of `browse_filter` and
  // `browse_seconds`.
  driver_kit::BrowseAnswer browse(const driver_kit::BrowseRequest& request);

  // The sessions kept for reads.
  std::size_t session_count() const;

 private:
  struct Kept {
    std::string params;  // ConnParams::session_key()
    std::string broker;  // ConnParams::broker()
    std::string client_id;
    std::shared_ptr<Session> session;
    Clock::time_point used;
  };
  // The kept session of `params` and `identity`, made when there is none;
  // with `any_identity` first one of `params` and any identity (a session
  // that is open anyway).
  std::shared_ptr<Session> session_for(const ConnParams& params, const Identity& identity, bool any_identity,
                                       Clock::time_point now);
  // Closes the sessions idle too long; under `mutex_`.
  void sweep(Clock::time_point now);
  bool too_many_sessions() const;

  // Constant after construction.
  Options options_;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::map<std::string, Kept> sessions_;  // guarded by mutex_, by session key and identity
  std::jthread sweeper_;                  // last: it uses the members above
};

// The stdio MCP session with the tools mqtt_read, mqtt_probe and
// mqtt_browse on `driver`, which must outlive it; it announces
// `concurrent_calls` calls at once.
driver_kit::Session make_tool_session(Driver& driver, std::size_t concurrent_calls = 1);

// The "%H:%M:%S" local time of `t`.
std::string clock_text(std::chrono::system_clock::time_point t);

}  // namespace vexa::plugin::mqtt
