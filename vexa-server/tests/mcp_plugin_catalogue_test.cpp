// The descriptors of the plug-in management tools, kept in a golden file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/mcp/plugin_tool_catalogue.hpp"

namespace vexa::server::mcp {
namespace {

namespace j = core::json;

// Holds the tool descriptors to a golden file, first as parsed values and then as exact text. The
// file is read in binary mode so that line ends reach the comparison untranslated.
std::string golden_text() {
  std::ifstream in(std::filesystem::path(VEXA_TEST_DATA_DIR) / "mcp" / "plugin_tool_descriptors.json",
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PluginToolCatalogueTest, MatchesTheGoldenFile) {
  const std::string golden = golden_text();
  const j::Value list{j::Array(plugin_tool_descriptors())};
  EXPECT_EQ(list, j::parse_value(golden).value());
  std::string text = j::to_pretty(list);
  // The golden file ends with a newline that to_pretty does not write.
  text += '\n';
  EXPECT_EQ(text, golden);
}

TEST(PluginToolCatalogueTest, NoSchemaCarriesADefaultOrABound) {
  const std::string text = j::to_compact(j::Value(j::Array(plugin_tool_descriptors())));
  // The quotes are part of the search, so the bare word in a description does not count.
  for (const char* word : {"\"default\"", "\"minimum\"", "\"maximum\""}) {
    EXPECT_EQ(text.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(plugin_tool_descriptors(), plugin_tool_descriptors());
}

}  // namespace
}  // namespace vexa::server::mcp
