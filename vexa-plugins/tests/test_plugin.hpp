#pragma once

// The parts of the test plug-in program (tests/test_plugin.cpp) that its
// protocol mode (tests/test_plugin_mcp.cpp) shares.

#include <string>
#include <vector>

namespace vexa::plugins::testing {

// `s` as a JSON string.
std::string quoted(const std::string& s);

// Appends {"event": event, "pid": ..., <more>} to $VEXA_PLUGIN_STATE/trace.jsonl.
void trace(const std::string& event, const std::string& more = "");

// The protocol mode with its option words; the program's exit code.
int run_mcp(const std::vector<std::string>& options);

}  // namespace vexa::plugins::testing
