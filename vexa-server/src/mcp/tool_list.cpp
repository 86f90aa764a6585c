#include "vexa-server/src/mcp/tool_list.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_writer.hpp"
#include "vexa-server/src/mcp/catalogue.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

namespace {

std::string_view string_member(const j::Value& tool, std::string_view key) {
  const j::Value* v = tool.find(key);
  return v != nullptr && v->kind() == j::Kind::kString ? std::string_view(v->as_string()) : std::string_view();
}

const j::Value* object_member(const j::Value& tool, std::string_view key) {
  const j::Value* v = tool.find(key);
  return v != nullptr && v->kind() == j::Kind::kObject ? v : nullptr;
}

// The tool's own input schema as MCP clients require it: an object schema
// (`type` "object"). One without a `type` is taken with that type added;
// anything else, or none, gives {"type": "object"}. A client that checks the
// list refuses the whole list over one schema of another shape.
j::Value object_schema(const j::Value& tool) {
  const j::Value* own = object_member(tool, "inputSchema");
  const j::Value* type = own != nullptr ? own->find("type") : nullptr;
  if (type != nullptr && type->kind() == j::Kind::kString && type->as_string() == "object") return *own;
  j::Object schema;
  if (own != nullptr && type == nullptr) schema = own->as_object();
  schema.insert_or_assign("type", "object");
  return schema;
}

const std::vector<j::Value>& builtin_tools() {
  static const std::vector<j::Value> tools = mcp::builtin_tool_catalogue();
  return tools;
}

bool same_tools(const std::vector<ExposedTool>& a, const std::vector<ExposedTool>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].plugin_id != b[i].plugin_id || a[i].plugin_name != b[i].plugin_name || a[i].tool != b[i].tool) {
      return false;
    }
  }
  return true;
}

// Writes `tool` as tools/list shows it: an object's members in byte order,
// without `x_category`.
void write_listed(j::Sink& sink, const j::Value& tool) {
  if (tool.kind() != j::Kind::kObject) return sink.value(tool);
  j::Object kept;
  kept.reserve(tool.as_object().size());
  for (const j::Member& m : tool.as_object()) {
    if (m.key != "x_category") kept.insert_or_assign(m.key, m.value);
  }
  sink.value(j::Value(std::move(kept)));
}

// The text of the last plug-in tools asked for. Guarded by its mutex, but
// for `changes`, which counts the changes of the others and moves on only
// under the mutex.
struct ListedText {
  std::mutex mutex;
  std::weak_ptr<const PluginTools> source;
  std::optional<std::uint64_t> version;
  std::vector<j::Value> management;
  std::vector<ExposedTool> exposed;
  std::shared_ptr<const std::string> text;
  std::atomic<std::uint64_t> changes{0};
};

// One thread's copy of what kept_text() last found in ListedText, taken
// under its mutex: while `changes` stands, it is what the mutex guards, and
// every request of the thread reads it without taking the mutex.
struct ThreadListed {
  std::uint64_t changes = 0;
  std::weak_ptr<const PluginTools> source;
  std::optional<std::uint64_t> version;
  std::shared_ptr<const std::string> text;
};

bool same_owner(const std::weak_ptr<const PluginTools>& a, const std::shared_ptr<const PluginTools>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

ListedText& last_listed() {
  static ListedText last;
  return last;
}

// The text of the last list while it holds for `plugins` at `version`; else
// null.
std::shared_ptr<const std::string> kept_text(const std::shared_ptr<const PluginTools>& plugins,
                                             const std::optional<std::uint64_t>& version) {
  if (!version) return nullptr;
  ListedText& last = last_listed();
  thread_local ThreadListed copy;
  // `plugins` is alive, so a source of the same owner has not expired.
  if (copy.text && copy.changes == last.changes.load(std::memory_order_acquire) && copy.version == version &&
      same_owner(copy.source, plugins)) {
    return copy.text;
  }
  std::scoped_lock lock(last.mutex);
  const bool same_source = !last.source.expired() && same_owner(last.source, plugins);
  if (!last.text || !same_source || last.version != version) return nullptr;
  copy = ThreadListed{last.changes.load(std::memory_order_relaxed), last.source, last.version, last.text};
  return last.text;
}

}  // namespace

j::Value lent_tool_descriptor(const ExposedTool& lent) {
  const j::Value& tool = lent.tool;
  const std::string_view own_name = string_member(tool, "name");
  const j::Value* title = tool.find("title");
  const j::Value* annotations = object_member(tool, "annotations");

  j::Object d;
  d.insert_or_assign("annotations", annotations != nullptr ? *annotations : j::Value(j::Object{}));
  d.insert_or_assign("description",
                     fmt::format("【插件：{}】{}", lent.plugin_name, string_member(tool, "description")));
  d.insert_or_assign("inputSchema", object_schema(tool));
  d.insert_or_assign("name", fmt::format("plugin__{}__{}", lent.plugin_id, own_name));
  d.insert_or_assign(
      "title", title != nullptr && title->kind() == j::Kind::kString ? title->as_string() : std::string(own_name));
  d.insert_or_assign("x_category", fmt::format("插件：{}", lent.plugin_name));
  return d;
}

std::vector<j::Value> mcp_tool_list(const PluginTools& plugins) {
  std::vector<j::Value> list = builtin_tools();
  for (j::Value& d : plugins.management_descriptors()) list.push_back(std::move(d));
  for (const ExposedTool& lent : plugins.exposed_tools()) list.push_back(lent_tool_descriptor(lent));
  return list;
}

std::shared_ptr<const std::string> current_tools_list_text(const std::shared_ptr<const PluginTools>& plugins) {
  return kept_text(plugins, plugins->catalogue_version());
}

std::shared_ptr<const std::string> mcp_tools_list_text(const std::shared_ptr<const PluginTools>& plugins) {
  // The version is taken before the tools are read: a change while they are
  // read moves it again.
  const std::optional<std::uint64_t> version = plugins->catalogue_version();
  if (std::shared_ptr<const std::string> kept = kept_text(plugins, version)) return kept;
  ListedText& last = last_listed();
  std::vector<j::Value> management = plugins->management_descriptors();
  std::vector<ExposedTool> exposed = plugins->exposed_tools();
  std::scoped_lock lock(last.mutex);
  last.changes.fetch_add(1, std::memory_order_release);
  last.source = plugins;
  last.version = version;
  if (last.text && management == last.management && same_tools(exposed, last.exposed)) return last.text;
  auto text = std::make_shared<std::string>();
  {
    j::TextWriter w(*text, j::Layout::kCompact, core::NumberForm::kApi);
    w.begin_object();
    w.key("tools");
    w.begin_array();
    for (const j::Value& tool : builtin_tools()) write_listed(w, tool);
    for (const j::Value& tool : management) write_listed(w, tool);
    for (const ExposedTool& lent : exposed) write_listed(w, lent_tool_descriptor(lent));
    w.end_array();
    w.end_object();
  }
  last.management = std::move(management);
  last.exposed = std::move(exposed);
  last.text = std::move(text);
  return last.text;
}

}  // namespace vexa::server::mcp
