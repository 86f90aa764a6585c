#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-agent/src/harness.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/net/app_state.hpp"

// The tool bridge of the built-in agent: the server's whole MCP tool
// catalogue plus the two in-chat drawing tools.
namespace vexa::server::api {

// The entry of the drawing tools `widget_guidelines` and `show_widget`.
// `descriptors` lists both, `widget_guidelines` first; `run` (blocking: it
// may write the drawing into `widgets_dir`) answers a call of either and
// declines every other name with none. Either may be empty: no drawing
// tools.
struct DrawingTools {
  std::function<std::vector<agent::harness::AgentToolDescriptor>()> descriptors;
  std::function<std::optional<agent::harness::ToolOutcome>(const std::filesystem::path& widgets_dir,
                                                           std::string_view name, const core::json::Value& args)>
      run;
};

// The drawing tools the server offers its agent.
DrawingTools server_drawing_tools();

// The catalogue's tool objects as the agent sees them, in order: entries
// without a string `name` are skipped; a missing or non-string `title` is
// the name, a missing or non-string `description` empty, a missing
// `inputSchema` {"type":"object","properties":{}} (any other value copied).
std::vector<agent::harness::AgentToolDescriptor> descriptors_of(const std::vector<core::json::Value>& catalogue);

// An MCP tool result as (ok, text): ok false exactly when `isError` is true;
// the text of the first content block when that is an object with a string
// `text`, else the whole result as compact JSON.
agent::harness::ToolOutcome outcome_of(const core::json::Value& result);

// One per chat request: the state's MCP executor with the request's local
// flag. Immutable; any thread.
class AgentToolbox final : public agent::harness::AgentTools {
 public:
  AgentToolbox(net::AppState state, bool is_local, DrawingTools drawing)
      : state_(std::move(state)), is_local_(is_local), drawing_(std::move(drawing)) {}

  // The catalogue (built-ins, plug-in management, lent plug-in tools), then
  // the drawing tools.
  std::vector<agent::harness::AgentToolDescriptor> tools() const override;
  // A drawing tool through the drawing entry, every other name through the
  // MCP executor; never throws.
  asio::awaitable<agent::harness::ToolOutcome> call(std::string name, core::json::Value arguments) const override;

 private:
  // constant after construction
  net::AppState state_;
  bool is_local_;
  DrawingTools drawing_;
};

}  // namespace vexa::server::api
