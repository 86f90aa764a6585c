#pragma once

#include <map>
#include <memory>
#include <string>

#include "plugins/kit/src/driver_records.hpp"
#include "plugins/kit/src/session.hpp"
#include "plugins/modbus-tcp/src/link.hpp"

// The three tools of the Modbus TCP driver over the links of its channels:
// `probe` (does the device answer, under which unit id), `read` (the tags'
// values, batched into as few read requests as the limits allow) and
// `browse` (the four areas, and a scan of the ranges a person names). Every
// request it makes is a read (function codes 1 to 4). One thread at a time:
// the session serves one call after the other.
namespace vexa::plugin::modbus {

class Driver {
 public:
  driver_kit::ToolResult probe(const driver_kit::ProbeRequest& request);
  driver_kit::ToolResult read(const driver_kit::ReadRequest& request);
  driver_kit::ToolResult browse(const driver_kit::BrowseRequest& request);

  // Registers the three tools with their schemas on `session`; the driver
  // must outlive the session's use of them.
  void add_tools(driver_kit::Session& session);

 private:
  // The link of the channel whose parameters are `params`, one per distinct
  // set of parameters; links unused for a while are closed first.
  Link& link_for(const ChannelParams& params, const std::string& key);

  // guarded by the session's one thread
  std::map<std::string, std::unique_ptr<Link>> links_;
};

}  // namespace vexa::plugin::modbus
