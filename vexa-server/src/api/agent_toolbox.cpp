/*
 * Connects the built-in agent's tool interface to the MCP executor and to the drawing tools,
 * translating JSON tool objects and results into the agent's own types. Listing joins the
 * converted catalogue with the drawing descriptors; calling goes the other way round and offers
 * each name to the drawing entry first, reaching the executor only when that entry declines. Both
 * paths work from the application state held by the toolbox, and a standard exception during a
 * call ends as a failed outcome's text.
 */
#include "vexa-server/src/api/agent_toolbox.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "vexa-agent/src/widget.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/mcp/executor.hpp"
#include "vexa-server/src/mcp/plugin_tools.hpp"
#include "vexa-server/src/mcp/tool_list.hpp"

namespace vexa::server::api {

namespace {

namespace json = core::json;
using agent::harness::AgentToolDescriptor;
using agent::harness::ToolOutcome;

// The result points into `v`, so it must not outlive it. Null covers both an absent member and one
// of another type, which lets callers treat the two alike.
const std::string* string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->kind() == json::Kind::kString ? &m->as_string() : nullptr;
}

json::Value empty_schema() {
  json::Object schema;
  schema.insert_or_assign("properties", json::Object{});
  schema.insert_or_assign("type", "object");
  return schema;
}

}  // namespace

DrawingTools server_drawing_tools() {
  DrawingTools tools;
  tools.descriptors = [] {
    std::vector<AgentToolDescriptor> out;
    for (agent::widget::ToolDescriptor& d : agent::widget::tool_descriptors()) {
      out.push_back(AgentToolDescriptor{std::move(d.name), std::move(d.title), std::move(d.description),
                                        std::move(d.input_schema)});
    }
    return out;
  };
  // An empty optional means "not my tool" and must be passed on as such, because
  // AgentToolbox::call then tries the executor. A drawing that failed is still an answer, with
  // `ok` false.
  tools.run = [](const std::filesystem::path& widgets_dir, std::string_view name,
                 const json::Value& args) -> std::optional<ToolOutcome> {
    std::optional<agent::widget::ToolAnswer> answer = agent::widget::show_widget(widgets_dir, name, args);
    if (!answer) return std::nullopt;
    return ToolOutcome{answer->ok, std::move(answer->text)};
  };
  return tools;
}

std::vector<AgentToolDescriptor> descriptors_of(const std::vector<json::Value>& catalogue) {
  std::vector<AgentToolDescriptor> out;
  out.reserve(catalogue.size());
  for (const json::Value& tool : catalogue) {
    if (tool.kind() != json::Kind::kObject) continue;
    const std::string* name = string_member(tool, "name");
    if (!name) continue;
    AgentToolDescriptor d;
    d.name = *name;
    const std::string* title = string_member(tool, "title");
    d.title = title ? *title : *name;
    if (const std::string* description = string_member(tool, "description")) d.description = *description;
    const json::Value* schema = tool.find("inputSchema");
    d.input_schema = schema ? *schema : empty_schema();
    out.push_back(std::move(d));
  }
  return out;
}

ToolOutcome outcome_of(const json::Value& result) {
  const json::Value* is_error = result.find("isError");
  ToolOutcome out;
  // Only a boolean true marks a failure: {"isError":"true"} holds a string and still counts as ok.
  out.ok = !(is_error && is_error->kind() == json::Kind::kBool && is_error->as_bool());
  const json::Value* content = result.find("content");
  if (content && content->kind() == json::Kind::kArray && !content->as_array().empty()) {
    if (const std::string* text = string_member(content->as_array().front(), "text")) {
      out.text = *text;
      return out;
    }
  }
  // Reached when there is no usable first text block, so the agent still sees the result:
  // {"content":[]} becomes exactly that text.
  out.text = json::to_compact(result);
  return out;
}

std::vector<AgentToolDescriptor> AgentToolbox::tools() const {
  std::shared_ptr<const mcp::PluginTools> plugins = state_.plugin_tools;
  if (!plugins) plugins = mcp::unbuilt_plugin_tools();
  std::vector<AgentToolDescriptor> out = descriptors_of(mcp::mcp_tool_list(*plugins));
  if (drawing_.descriptors) {
    for (AgentToolDescriptor& d : drawing_.descriptors()) out.push_back(std::move(d));
  }
  return out;
}

asio::awaitable<ToolOutcome> AgentToolbox::call(std::string name, json::Value arguments) const {
  try {
    if (drawing_.run) {
      // widget_page reads from this same folder, so the two paths must change together.
      const std::filesystem::path widgets = state_.data_dir / "widgets";
      // Capturing by reference works because the coroutine frame keeps these locals alive across
      // the await. `arguments` must stay intact here, as a declined call still needs it below.
      auto draw = [&] { return drawing_.run(widgets, name, arguments); };
      std::optional<ToolOutcome> drawn;
      if (state_.blocking) {
        drawn = co_await state_.blocking.run(draw);
      } else {
        // Without a blocking pool the drawing runs directly on the calling thread.
        drawn = draw();
      }
      if (drawn) co_return std::move(*drawn);
    }
    const json::Value result = co_await mcp::call_tool(state_, name, std::move(arguments), is_local_);
    co_return outcome_of(result);
  } catch (const std::exception& e) {
    ToolOutcome failed;
    failed.text = e.what();
    co_return failed;
  }
}

}  // namespace vexa::server::api
