#pragma once

#include <cstddef>

#include "plugins/kit/src/driver_records.hpp"
#include "plugins/kit/src/session.hpp"
#include "plugins/modbus-tcp/src/links.hpp"

// The three tools of the Modbus TCP driver over the links of its channels:
// `probe` (does the device answer, under which unit id), `read` (the tags'
// values, batched into as few read requests as the limits allow) and
// `browse` (the four areas, and a scan of the ranges a person names). Every
// request it makes is a read (function codes 1 to 4). No answer is longer
// than kMaxAnswerBytes. Thread-safe: calls of different channels run at
// once, each on its channel's link; calls of one channel wait for each other.
namespace vexa::plugin::modbus {

// The longest answer text of a tool; a longer one is refused with the
// reason, so that the host never has to drop a line.
inline constexpr std::size_t kMaxAnswerBytes = 1 << 20;

class Driver {
 public:
  driver_kit::ToolResult probe(const driver_kit::ProbeRequest& request);
  driver_kit::ToolResult read(const driver_kit::ReadRequest& request);
  driver_kit::ToolResult browse(const driver_kit::BrowseRequest& request);

  // Registers the three tools with their schemas on `session`; the driver
  // must outlive the session's use of them.
  void add_tools(driver_kit::Session& session);

 private:
  // The lent link of the channel whose parameters are `params`.
  Links::Lease link_for(const ChannelParams& params, const json::Value& raw);

  Links links_;
};

}  // namespace vexa::plugin::modbus
