// Small screen documents under tests/data/screens, each beside the text of
// what reading it must give: the reader's error with its position, or, for a
// document that reads, the compact text of the Screen read. Files named
// *.bytes.json hold bytes that are no UTF-8 and are read as bytes only.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-design/src/screen_read.hpp"

namespace vexa::design {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string outcome(const core::json::ReadResult<model::Screen>& r) {
  return r ? core::json::to_compact(*r) : r.error().text();
}

struct Document {
  std::string name;
  std::string input;
  std::string expected;
  bool bytes_only;
};

std::vector<Document> corpus() {
  std::vector<Document> out;
  for (const auto& entry : fs::directory_iterator(fs::path(VEXA_TEST_DATA_DIR) / "screens")) {
    const std::string file = entry.path().filename().string();
    if (!file.ends_with(".json")) continue;
    const bool bytes_only = file.ends_with(".bytes.json");
    const std::string stem = file.substr(0, file.size() - (bytes_only ? 11 : 5));
    std::string expected = slurp(entry.path().parent_path() / (stem + ".expected"));
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    out.push_back({stem, slurp(entry.path()), expected, bytes_only});
  }
  std::sort(out.begin(), out.end(), [](const Document& a, const Document& b) { return a.name < b.name; });
  return out;
}

TEST(ScreenCorpus, EveryDocumentReadsAsExpectedInTextAndBytes) {
  const std::vector<Document> docs = corpus();
  ASSERT_GE(docs.size(), 60u);
  for (const Document& d : docs) {
    SCOPED_TRACE(d.name);
    ASSERT_FALSE(d.expected.empty()) << "no expected file";
    EXPECT_EQ(outcome(deserialize_screen_json_reader(d.input)), d.expected) << "bytes";
    if (!d.bytes_only) {
      EXPECT_EQ(outcome(deserialize_screen_json_slice(d.input)), d.expected) << "text";
    }
  }
}

// The documents that parse as JSON give, as parsed values and as buffered
// content, the same message without position, or the same Screen; the
// documents whose fault depends on key order, repeats or the form's own
// wording of the access word are left out here and tested in the tables of
// the tree forms.
TEST(ScreenCorpus, WellFormedDocumentsGiveTheSameOutcomeInTheTreeForms) {
  const std::string_view form_dependent[] = {"id-twice", "hero-twice", "panels-kpis-twice", "extras-sorted",
                                             "point-access-null"};
  for (const Document& d : corpus()) {
    if (d.bytes_only) continue;
    if (std::any_of(std::begin(form_dependent), std::end(form_dependent),
                    [&](std::string_view n) { return d.name.ends_with(n); })) {
      continue;
    }
    const auto content = core::json::parse_content(d.input);
    if (!content) continue;
    SCOPED_TRACE(d.name);
    std::string plain = d.expected;
    if (const std::size_t at = plain.find(" at line "); at != std::string::npos) plain.resize(at);
    // Over-long arrays have the tree forms' own wording.
    if (plain == "trailing characters") continue;
    EXPECT_EQ(outcome(deserialize_screen_content(*content)), plain) << "content";
    const auto value = core::json::parse_value(d.input);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(outcome(deserialize_screen_value(*value)), plain) << "value";
  }
}

}  // namespace
}  // namespace vexa::design
