// Which reported tools the host keeps: declared names for own manifests,
// the name rules for converted ones.
#include "vexa-plugins/src/reconcile.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"

namespace vexa::plugins::host {
namespace {

namespace json = core::json;
using Strings = std::vector<std::string>;

// The least a program reports for a tool: an object with a name and a description.
json::Value tool(const std::string& name) {
  json::Object o;
  o.push_back("name", name);
  o.push_back("description", "d");
  return json::Value(std::move(o));
}

// Leaves kv_compat unset, which is what marks a manifest as an own one; its declared tools are
// then the filter.
manifest::Manifest own(Strings declared) {
  manifest::Manifest m;
  m.id = "demo";
  m.tools = std::move(declared);
  return m;
}

// A set kv_compat marks the manifest as converted. The tool listed in it is reported by no case,
// and no case expects a note about that, so the list neither hides nor demands anything.
manifest::Manifest converted(std::string id) {
  manifest::Manifest m;
  m.id = std::move(id);
  m.kv_compat.emplace();
  m.kv_compat->tools = {"listed_but_not_a_filter"};
  return m;
}

// Names in the order kept. A tool without a text name becomes "?", so one kept by mistake shows up
// as a mismatch.
Strings names(const std::vector<json::Value>& tools) {
  Strings out;
  for (const json::Value& t : tools) {
    const json::Value* n = t.find("name");
    out.push_back(n != nullptr && n->kind() == json::Kind::kString ? n->as_string() : "?");
  }
  return out;
}

struct Case {
  std::string what;
  manifest::Manifest manifest;
  std::vector<json::Value> reported;
  Strings kept;
  Strings notes;
};

TEST(ReconcileTest, KeepsAndNotesByFlavour) {
  // Notes on reported tools come first, in the order reported, and those on declared but
  // unreported tools follow: with a, b declared and a, c reported, c is noted before b. Duplicates
  // differ by flavour: an own manifest keeps both without a note, a converted one keeps the first
  // and notes the second.
  const Case cases[] = {
      {"declared a, b; reported a, c",
       own({"a", "b"}),
       {tool("a"), tool("c")},
       {"a"},
       {"程序报了说明书里没声明的工具「c」，已隐藏", "说明书声明了工具「b」，但程序没有报上来"}},
      {"nothing declared hides everything",
       own({}),
       {tool("a"), tool("b")},
       {},
       {"程序报了说明书里没声明的工具「a」，已隐藏", "程序报了说明书里没声明的工具「b」，已隐藏"}},
      {"a tool without a text name, and no object at all",
       own({"a"}),
       {json::Value(json::Object()), json::Value(7), tool("a")},
       {"a"},
       {"程序报了说明书里没声明的工具「」，已隐藏", "程序报了说明书里没声明的工具「」，已隐藏"}},
      {"a declared tool reported twice stays twice", own({"a"}), {tool("a"), tool("a")}, {"a", "a"}, {}},
      {"own manifests do not judge names again",
       own({"Set_Value_Now"}),
       {tool("Set_Value_Now")},
       {"Set_Value_Now"},
       {}},
      {"foreign: write-like in any case; a reading name kept",
       converted("weather"),
       {tool("Set_Value_Now"), tool("temperature-read_2")},
       {"temperature-read_2"},
       {"工具「Set_Value_Now」看起来是往设备写值，已隐藏（架构决策 D02 只读）"}},
      // "plugin__" + a 10-byte id + "__" leaves 44 bytes of the 64.
      {"foreign: exposed name of 64 bytes kept, 65 hidden",
       converted("ten-chars0"),
       {tool(std::string(44, 'k')), tool(std::string(45, 'h'))},
       {std::string(44, 'k')},
       {"工具名「" + std::string(45, 'h') + "」太长或带了特殊字符，转不出去，已隐藏"}},
      {"foreign: blank, dot, non-ASCII and empty names",
       converted("weather"),
       {tool("a b"), tool("a.b"), tool("温度"), tool(""), tool("ok")},
       {"ok"},
       {"工具名「a b」太长或带了特殊字符，转不出去，已隐藏", "工具名「a.b」太长或带了特殊字符，转不出去，已隐藏",
        "工具名「温度」太长或带了特殊字符，转不出去，已隐藏", "工具名「」太长或带了特殊字符，转不出去，已隐藏"}},
      {"foreign: the first of two same names",
       converted("weather"),
       {tool("dup"), tool("dup")},
       {"dup"},
       {"工具名「dup」重复，只留第一个"}},
  };
  for (const Case& c : cases) {
    const ReconciledTools out = reconcile_tools(c.manifest, c.reported);
    EXPECT_EQ(names(out.kept), c.kept) << c.what;
    EXPECT_EQ(out.notes, c.notes) << c.what;
  }
}

TEST(ReconcileTest, KeptToolsAreTheReportedObjectsUnchanged) {
  // The extra members are ones the reconciling has no use for, so dropping or rebuilding them
  // would show.
  auto reported = json::parse_value(R"({"name":"a","inputSchema":{"type":"object"},"x-extra":[1,null]})");
  ASSERT_TRUE(reported);
  const ReconciledTools out = reconcile_tools(own({"a"}), {*reported});
  // Must stop the test on failure, because kept[0] is read next.
  ASSERT_EQ(out.kept.size(), 1u);
  // Comparing the serialised text covers nested values and unknown members at once.
  EXPECT_EQ(json::to_compact(out.kept[0]), json::to_compact(*reported));
}

}  // namespace
}  // namespace vexa::plugins::host
