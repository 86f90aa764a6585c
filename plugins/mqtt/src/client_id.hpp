#pragma once

#include <string>
#include <string_view>

// The client ids the driver connects with. It never uses one that another
// client may hold: a channel's session uses the channel's own (the one its
// parameters name, or one derived from this server and the channel id), and
// every other session (a probe, a browse, a read that names no channel) one
// made for it alone. Pure but for the seed; any thread.
namespace vexa::plugin::mqtt {

// This server's seed for derived ids: kept in the plug-in's state folder
// (VEXA_PLUGIN_STATE) so that a channel keeps its id across restarts; a
// random one for this run when there is no such folder.
std::string server_seed();

// "orvanta-" and 16 hex digits of a hash of `seed` and `channel_id`.
std::string channel_client_id(std::string_view seed, std::string_view channel_id);
// "orvanta-" and 16 hex digits of a hash of `seed` and `what` (the same
// `what` gives the same id).
std::string call_client_id(std::string_view seed, std::string_view what);
// "orvanta-" and 16 random hex digits.
std::string random_client_id();

}  // namespace vexa::plugin::mqtt
