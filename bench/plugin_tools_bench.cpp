// The plug-in host's per-call work, each beside independent work that
// computes the same result with RapidJSON, measured in the same run:
// - one MCP call's lending work over 50 installed plug-ins whose programs
//   reported 30 tools each (half of them read-only), host::exposed_tools()
//   and host::plugin_exposes_tool() (both load `.settings.json` afresh,
//   which holds an entry with tool overrides for every plug-in), beside a
//   read and RapidJSON parse of the same file and the count of the lent
//   tools over the same reported tools held as RapidJSON values;
// - host::plugin_views() of the 50 plug-ins written as JSON text, beside
//   the same tool rows written by RapidJSON from the same settings file and
//   reported tools (the manifests held in memory, as the host holds them);
// - the same for one plug-in whose program reported 20,001 tools (some
//   names twice, some names that no tool object carries as text).
// Each benchmark runs five times by default, interleaved with the others;
// the figures are the medians with their range.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bench/bench_report.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/installed.hpp"
#include "vexa-plugins/src/plugin_views.hpp"
#include "vexa-plugins/src/tool_calls.hpp"

namespace {

namespace fs = std::filesystem;
namespace core = vexa::core;
namespace host = vexa::plugins::host;
namespace store = vexa::plugins::store;
namespace j = core::json;

constexpr int kPlugins = 50;
constexpr int kTools = 30;

void put(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string plugin_id(int p) { return fmt::format("plugin-{:02}", p); }
std::string tool_word(int t) { return fmt::format("read_{:02}", t); }

std::string manifest_text(int p) {
  std::string tools;
  for (int t = 0; t < kTools; ++t) tools += fmt::format(R"({}"{}")", t ? "," : "", tool_word(t));
  return fmt::format(R"({{"id":"{}","name":"插件 {}","description":"读取设备寄存器的插件","version":"1.{}.0",)"
                     R"("tools":[{}],"run":{{"command":"bin/server","args":["--stdio"]}},)"
                     R"("provides":{{"ask":[{{"title":"读一下","sub":"寄存器","prompt":"读取 40001"}}]}}}})",
                     plugin_id(p), p, p % 7, tools);
}

j::Value reported_tool(int t) {
  return j::parse_value(
             fmt::format(R"({{"name":"{}","title":"读取 {}","description":"只读读取设备寄存器 {}",)"
                         R"("inputSchema":{{"type":"object","properties":{{"address":{{"type":"string"}}}}}},)"
                         R"("annotations":{{"readOnlyHint":{}}}}})",
                         tool_word(t), t, t, t % 2 == 0 ? "true" : "false"))
      .value();
}

// `.settings.json` with every plug-in enabled and two tool overrides each.
std::string settings_text() {
  std::string plugins;
  for (int p = 0; p < kPlugins; ++p) {
    plugins += fmt::format(R"({}"{}":{{"enabled":true,"tools":{{"{}":false,"{}":true}}}})", p ? "," : "", plugin_id(p),
                           tool_word(0), tool_word(1));
  }
  return fmt::format(R"({{"plugins":{{{}}}}})", plugins);
}

constexpr int kManyTools = 20'001;

// The tools of the plug-in with many: every tenth repeats the name before
// it, every hundredth has a number for a name.
std::string many_tools_text() {
  std::string out = "[";
  for (int t = 0; t < kManyTools; ++t) {
    const int n = t % 10 == 9 ? t - 1 : t;
    const std::string name = t % 100 == 50 ? std::to_string(t) : fmt::format(R"("tool_{}")", n);
    out += fmt::format(R"({}{{"name":{},"title":"工具 {}","description":"读取第 {} 个寄存器",)"
                       R"("annotations":{{"readOnlyHint":{}}}}})",
                       t ? "," : "", name, t, t, t % 2 == 0 ? "true" : "false");
  }
  return out + "]";
}

// Reads a whole file; "" when it cannot.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The data folder and the host over it, made once for the whole program.
struct Fixture {
  fs::path root = fs::temp_directory_path() / fmt::format("vexa-plugin-tools-bench-{}", ::getpid());
  core::AsyncRuntime runtime{1, 2};
  std::shared_ptr<host::PluginHost> plugins;

  Fixture() {
    fs::remove_all(root);
    for (int p = 0; p < kPlugins; ++p) put(root / "plugins" / plugin_id(p) / "plugin.json", manifest_text(p));
    put(root / "plugins" / store::kSettingsFile, settings_text());
    host::HostContext context;
    context.blocking = runtime.blocking();
    context.io = runtime.executor();
    plugins = host::new_host(root, "1.0.0", std::move(context));
    std::vector<j::Value> tools;
    for (int t = 0; t < kTools; ++t) tools.push_back(reported_tool(t));
    std::string tools_text = "[";
    for (int t = 0; t < kTools; ++t) {
      if (t > 0) tools_text += ',';
      tools_text += j::to_compact(tools[t]);
    }
    tools_text += ']';
    tools_doc.Parse(tools_text.c_str());
    make_many();
    for (const auto& entry : plugins->entries()) {
      if (entry->load_error()) std::fprintf(stderr, "%s: %s\n", entry->id().c_str(), entry->load_error()->c_str());
      entry->status().update([&](host::ProcessStatus& s) {
        s.tools = tools;
        s.state = host::PluginState::kRunning;
      });
    }
  }
  ~Fixture() {
    fs::remove_all(root);
    fs::remove_all(many_root);
  }

  // The reported tools as RapidJSON values, for the anchors.
  rapidjson::Document tools_doc;
  // One converted plug-in "many" whose program reported many_tools_text().
  fs::path many_root = fs::temp_directory_path() / fmt::format("vexa-plugin-tools-bench-many-{}", ::getpid());
  std::shared_ptr<host::PluginHost> many;
  rapidjson::Document many_doc;

  void make_many() {
    fs::remove_all(many_root);
    put(many_root / "plugins" / "many" / "plugin.json",
        R"({"id":"many","name":"多","description":"d","version":"1.0.0","run":{"command":"bin/x","args":[]},)"
        R"("service":{"command":"bin/x","args":[],"label":"l","autostart":false}})");
    put(many_root / "plugins" / store::kSettingsFile,
        R"({"plugins":{"many":{"tools":{"tool_0":false,"tool_1":true}}}})");
    host::HostContext context;
    context.blocking = runtime.blocking();
    context.io = runtime.executor();
    many = host::new_host(many_root, "1.0.0", std::move(context));
    const std::string text = many_tools_text();
    std::vector<j::Value> tools = std::move(j::parse_value(text).value().as_array());
    many->find_plugin("many")->status().update([&](host::ProcessStatus& s) {
      s.tools = std::move(tools);
      s.state = host::PluginState::kRunning;
    });
    many_doc.Parse(text.c_str());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// One MCP call: the lent list, then the check of the called tool.
void BM_ExposedToolsAndCheck(benchmark::State& state) {
  const host::PluginHost& plugins = *fixture().plugins;
  const std::string last = plugin_id(kPlugins - 1);
  const std::string tool = tool_word(kTools - 2);
  for (auto _ : state) {
    const std::vector<host::ExposedTool> lent = host::exposed_tools(plugins);
    if (lent.size() != static_cast<std::size_t>(kPlugins * kTools / 2)) {
      state.SkipWithError(fmt::format("{} tools lent", lent.size()).c_str());
      break;
    }
    if (!host::plugin_exposes_tool(plugins, last, tool)) state.SkipWithError("the tool is not lent");
    benchmark::DoNotOptimize(lent);
  }
}

// The tool overrides of plug-in `id` in a parsed settings file; null when none.
const rapidjson::Value* overrides_of(const rapidjson::Document& settings, std::string_view id) {
  const auto plugins = settings.FindMember("plugins");
  if (plugins == settings.MemberEnd() || !plugins->value.IsObject()) return nullptr;
  const auto entry = plugins->value.FindMember(rapidjson::StringRef(id.data(), id.size()));
  if (entry == plugins->value.MemberEnd() || !entry->value.IsObject()) return nullptr;
  const auto tools = entry->value.FindMember("tools");
  return tools != entry->value.MemberEnd() && tools->value.IsObject() ? &tools->value : nullptr;
}

// An override of `name`, else the tool's readOnlyHint being true.
bool anchor_lent(const rapidjson::Value* overrides, const rapidjson::Value& tool, std::string_view name) {
  if (overrides != nullptr) {
    const auto o = overrides->FindMember(rapidjson::StringRef(name.data(), name.size()));
    if (o != overrides->MemberEnd() && o->value.IsBool()) return o->value.GetBool();
  }
  const auto a = tool.FindMember("annotations");
  if (a == tool.MemberEnd() || !a->value.IsObject()) return false;
  const auto hint = a->value.FindMember("readOnlyHint");
  return hint != a->value.MemberEnd() && hint->value.IsTrue();
}

rapidjson::Document read_settings_anchor(const fs::path& file) {
  const std::string text = slurp(file);
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  return doc;
}

// The anchor of the lending work: the settings file read and parsed, and
// the lent tools of every plug-in counted.
void BM_LendingAnchor(benchmark::State& state) {
  const fs::path file = fixture().root / "plugins" / store::kSettingsFile;
  const rapidjson::Document& tools = fixture().tools_doc;
  for (auto _ : state) {
    const rapidjson::Document settings = read_settings_anchor(file);
    if (settings.HasParseError()) state.SkipWithError("parse failed");
    std::size_t lent = 0;
    for (int p = 0; p < kPlugins; ++p) {
      const rapidjson::Value* overrides = overrides_of(settings, plugin_id(p));
      for (const rapidjson::Value& t : tools.GetArray()) {
        lent += anchor_lent(overrides, t, std::string_view(t["name"].GetString(), t["name"].GetStringLength()));
      }
    }
    if (lent != static_cast<std::size_t>(kPlugins * kTools / 2)) state.SkipWithError("wrong lent count");
    benchmark::DoNotOptimize(lent);
  }
}

// The tool rows of one plug-in as the views write them: the first reported
// tool of each text name, found through an index.
void anchor_rows(rapidjson::Writer<rapidjson::StringBuffer>& w, std::string_view id, const rapidjson::Value& tools,
                 const rapidjson::Value* overrides) {
  std::unordered_map<std::string_view, const rapidjson::Value*> index;
  std::vector<std::string_view> names;
  for (const rapidjson::Value& t : tools.GetArray()) {
    const auto n = t.FindMember("name");
    if (n == t.MemberEnd() || !n->value.IsString()) continue;
    const std::string_view name(n->value.GetString(), n->value.GetStringLength());
    names.push_back(name);
    index.try_emplace(name, &t);
  }
  const auto text = [](const rapidjson::Value& t, const char* key, std::string_view fallback) {
    const auto m = t.FindMember(key);
    return m != t.MemberEnd() && m->value.IsString()
               ? std::string_view(m->value.GetString(), m->value.GetStringLength())
               : fallback;
  };
  w.StartArray();
  for (const std::string_view name : names) {
    const rapidjson::Value& t = *index.at(name);
    const auto o = overrides == nullptr ? rapidjson::Value::ConstMemberIterator()
                                        : overrides->FindMember(rapidjson::StringRef(name.data(), name.size()));
    const bool overridden = overrides != nullptr && o != overrides->MemberEnd();
    const bool read_only = anchor_lent(nullptr, t, name);
    const std::string mcp_name = fmt::format("plugin__{}__{}", id, name);
    const std::string_view title = text(t, "title", name);
    const std::string_view description = text(t, "description", "");
    w.StartObject();
    w.Key("available"), w.Bool(true);
    w.Key("description"), w.String(description.data(), static_cast<rapidjson::SizeType>(description.size()));
    w.Key("lent"), w.Bool(overridden ? o->value.GetBool() : read_only);
    w.Key("lent_overridden"), w.Bool(overridden);
    w.Key("mcp_name"), w.String(mcp_name.data(), static_cast<rapidjson::SizeType>(mcp_name.size()));
    w.Key("name"), w.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    w.Key("read_only"), w.Bool(read_only);
    w.Key("title"), w.String(title.data(), static_cast<rapidjson::SizeType>(title.size()));
    w.EndObject();
  }
  w.EndArray();
}

// The views as GET /api/plugins writes them.
std::size_t views_text(const host::PluginHost& plugins, std::size_t count) {
  const std::vector<host::PluginView> views = host::plugin_views(plugins);
  if (views.size() != count) return 0;
  std::string out;
  core::json::TextWriter w(out);
  w.value(host::plugin_views_to_value(views));
  return out.size();
}

void BM_PluginViews(benchmark::State& state) {
  const host::PluginHost& plugins = *fixture().plugins;
  for (auto _ : state) {
    const std::size_t bytes = views_text(plugins, kPlugins);
    if (bytes == 0) state.SkipWithError("wrong view count");
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_ViewsAnchor(benchmark::State& state) {
  const fs::path file = fixture().root / "plugins" / store::kSettingsFile;
  const rapidjson::Document& tools = fixture().tools_doc;
  for (auto _ : state) {
    const rapidjson::Document settings = read_settings_anchor(file);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartArray();
    for (int p = 0; p < kPlugins; ++p) {
      const std::string id = plugin_id(p);
      w.StartObject();
      w.Key("id"), w.String(id.c_str());
      w.Key("tools");
      anchor_rows(w, id, tools, overrides_of(settings, id));
      w.EndObject();
    }
    w.EndArray();
    benchmark::DoNotOptimize(buffer.GetSize());
  }
}

void BM_ManyToolsView(benchmark::State& state) {
  const host::PluginHost& plugins = *fixture().many;
  for (auto _ : state) {
    const std::size_t bytes = views_text(plugins, 1);
    if (bytes == 0) state.SkipWithError("wrong view count");
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_ManyToolsAnchor(benchmark::State& state) {
  const fs::path file = fixture().many_root / "plugins" / store::kSettingsFile;
  const rapidjson::Document& tools = fixture().many_doc;
  for (auto _ : state) {
    const rapidjson::Document settings = read_settings_anchor(file);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartArray();
    w.StartObject();
    w.Key("id"), w.String("many");
    w.Key("tools");
    anchor_rows(w, "many", tools, overrides_of(settings, "many"));
    w.EndObject();
    w.EndArray();
    benchmark::DoNotOptimize(buffer.GetSize());
  }
}

BENCHMARK(BM_ExposedToolsAndCheck)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LendingAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PluginViews)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewsAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyToolsView)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyToolsAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\nmedians of the runs (range):\n");
    const auto beside = [&](const char* what, const char* value, const char* anchor_what, const char* anchor) {
      std::printf("  %s %.3f ms (%.3f-%.3f), %s %.3f ms (%.3f-%.3f), ratio %.2f\n", what, r.time(value),
                  r.aggregate(value, "min"), r.aggregate(value, "max"), anchor_what, r.time(anchor),
                  r.aggregate(anchor, "min"), r.aggregate(anchor, "max"), r.ratio(value, anchor));
    };
    std::printf("%d plug-ins x %d reported tools:\n", kPlugins, kTools);
    beside("exposed_tools + plugin_exposes_tool", "BM_ExposedToolsAndCheck", "RapidJSON settings read + lent count",
           "BM_LendingAnchor");
    beside("plugin_views as JSON text", "BM_PluginViews", "RapidJSON settings read + tool rows", "BM_ViewsAnchor");
    std::printf("1 plug-in x %d reported tools:\n", kManyTools);
    beside("plugin_views as JSON text", "BM_ManyToolsView", "RapidJSON settings read + tool rows",
           "BM_ManyToolsAnchor");
  });
}
