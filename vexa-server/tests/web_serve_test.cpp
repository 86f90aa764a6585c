/*
 * Pins how a request target turns into an answer drawn from a table of embedded files. The
 * hand-made table kSite gives each file its own short body, so serve_embedded and embedded_file
 * can be checked without a web build; calls that leave the table out use the one built into the
 * server. Both tables must be in path order for the lookup, and a file's answer points at the
 * table's bytes instead of owning a copy.
 */
#include "vexa-server/src/web/serve.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "vexa-design/src/symbols.hpp"
#include "vexa-design/src/unit_images.hpp"
#include "vexa-server/src/web/embedded.hpp"

namespace vexa::server::web {
namespace {

// Only path and bytes are set; the members between them stay empty, so the type in an answer has
// to come from the extension. The views own nothing: callers must pass text that outlives the
// asset, as literals do.
EmbeddedAsset asset(std::string_view path, std::string_view bytes) {
  return EmbeddedAsset{path, {}, {}, {}, {}, bytes};
}

// A small site, sorted by path as the build sorts it.
const EmbeddedAsset kSite[] = {
    asset("assets/equipment/pump.png", "PNG"),
    asset("assets/main-Dhh5aHhm.js", "JS"),
    asset("assets/symbols/\xE7\xA6\xBB\xE5\xBF\x83\xE6\xB3\xB5.svg", "SVG"),  // 离心泵.svg
    asset("assets/x.unknown", "X"),
    asset("favicon.svg", "ICON"),
    asset("index.html", "INDEX"),
    asset("plugin-window.html", "PLUGIN"),
};

// The charset tells the fallback page from the file asked for by name: "/" answers index.html as
// plain text/html, while "/screens/boiler-1" sends the same bytes with this type.
constexpr std::string_view kHtmlUtf8 = "text/html; charset=utf-8";

// What an answer sends as its body.
std::string_view body_of(const net::Response& res) { return res.static_body.value_or(res.body); }

TEST(ServeEmbeddedTest, AnswersFilesPagesAndRefusals) {
  struct Case {
    std::string target;
    int status;
    std::string_view type;  // "" : no content type
    bool no_store;
    std::string_view body;
  };
  // An escape is judged only when two characters follow the percent sign: "/a%2" and "/a%z" are
  // too short and get the page, but "/a%zz" is refused. Dot segments and backslashes are looked
  // for after decoding, hence the 400 for "/%2e%2e/x" and "/assets%5cmain.js". Extra leading
  // slashes are dropped only when literal, so "//index.html" is found and "/%2Findex.html" is not.
  const Case cases[] = {
      {"/", 200, "text/html", true, "INDEX"},
      {"/index.html", 200, "text/html", true, "INDEX"},
      {"/index.html?v=2", 200, "text/html", true, "INDEX"},
      {"//index.html", 200, "text/html", true, "INDEX"},
      {"http://127.0.0.1:8620/favicon.svg", 200, "image/svg+xml", false, "ICON"},
      {"/plugin-window.html?id=p1", 200, "text/html", true, "PLUGIN"},
      {"/assets/main-Dhh5aHhm.js", 200, "text/javascript", false, "JS"},
      {"/favicon.svg", 200, "image/svg+xml", false, "ICON"},
      {"/assets/equipment/pump.png", 200, "image/png", false, "PNG"},
      {"/assets/symbols/%E7%A6%BB%E5%BF%83%E6%B3%B5.svg", 200, "image/svg+xml", false, "SVG"},
      {"/assets/x.unknown", 200, "application/octet-stream", false, "X"},
      // Client-side pages and folders get the application page.
      {"/screens/boiler-1", 200, kHtmlUtf8, true, "INDEX"},
      {"/plugins/demo", 200, kHtmlUtf8, true, "INDEX"},
      {"/assets/", 200, kHtmlUtf8, true, "INDEX"},
      {"/assets/equipment", 200, kHtmlUtf8, true, "INDEX"},
      {"/api/tags/", 200, kHtmlUtf8, true, "INDEX"},
      {"/a%2", 200, kHtmlUtf8, true, "INDEX"},
      {"/a%", 200, kHtmlUtf8, true, "INDEX"},
      {"/./x", 200, kHtmlUtf8, true, "INDEX"},
      // Names with a dot that name no file.
      {"/assets/missing.js", 404, "", false, ""},
      {"/INDEX.HTML", 404, "", false, ""},
      {"/%2Findex.html", 404, "", false, ""},
      {"/./index.html", 404, "", false, ""},
      {"/assets/main-Dhh5aHhm.js/", 200, kHtmlUtf8, true, "INDEX"},
      // Malformed paths.
      {"/a%zz", 400, "", false, ""},
      {"/a%z", 200, kHtmlUtf8, true, "INDEX"},
      {"/%2e%2e/x", 400, "", false, ""},
      {"/a/../b", 400, "", false, ""},
      {"/..", 400, "", false, ""},
      {"/assets%5cmain.js", 400, "", false, ""},
      {"/a\\b", 400, "", false, ""},
      {"/%FF", 400, "", false, ""},
  };
  for (const auto& c : cases) {
    const net::Response res = serve_embedded(c.target, kSite);
    EXPECT_EQ(res.status, c.status) << c.target;
    // A missing header reads as "" here, which is how the refusals in the table state that they
    // have no type.
    EXPECT_EQ(res.headers.get("content-type").value_or(""), c.type) << c.target;
    EXPECT_EQ(res.headers.get("cache-control").has_value(), c.no_store) << c.target;
    if (c.no_store) {
      EXPECT_EQ(res.headers.get("cache-control"), kNoStore) << c.target;
    }
    EXPECT_EQ(body_of(res), c.body) << c.target;
    // Catches a header the checks above don't ask about: "/" must have exactly two, "/favicon.svg"
    // one and a refusal none.
    EXPECT_EQ(res.headers.size(), (c.type.empty() ? 0u : 1u) + (c.no_store ? 1u : 0u)) << c.target;
  }
}

// The fallback page is itself looked up in the table, so without index.html a page address has
// nothing to fall back on.
TEST(ServeEmbeddedTest, WithoutAnIndexPagesAre404) {
  const EmbeddedAsset only[] = {asset("favicon.svg", "ICON")};
  EXPECT_EQ(serve_embedded("/screens/x", only).status, 404);
  EXPECT_EQ(serve_embedded("/", only).status, 404);
}

// The extension follows the last dot of the last path segment, in either case. A dot in a folder
// name, at the start of a name or at its end gives none, so those get the generic type.
TEST(ServeEmbeddedTest, ContentTypesByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a.css", "text/css"},
      {"a.json", "application/json"},
      {"dir.v1/a", "application/octet-stream"},
      {".hidden", "application/octet-stream"},
      {"a.", "application/octet-stream"},
      {"a.tar.PNG", "image/png"},
      {"x/..", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_of(path), type) << path;
}

TEST(EmbeddedFileTest, FindsExactPathsByBisection) {
  // Addresses are compared, so the loop variable must be a reference; a copy would never match.
  for (const EmbeddedAsset& a : kSite) EXPECT_EQ(embedded_file(a.path, kSite), &a) << a.path;
  // The misses probe the edges of a search: "" sorts before the first path, "zzz" after the last,
  // and "index.htm" and "index.html " on either side of a real entry.
  for (const char* missing : {"", "assets", "assets/", "index.htm", "index.html ", "Index.html", "zzz"}) {
    EXPECT_EQ(embedded_file(missing, kSite), nullptr) << missing;
  }
}

TEST(EmbeddedFileTest, TheBuiltTableIsSortedAndHoldsTheSite) {
  const auto files = embedded_files();
  // With an empty table the checks in the loop below would pass without testing anything.
  ASSERT_FALSE(files.empty());
  // Looks for a neighbouring pair that is not strictly rising, so a duplicate path fails as well
  // as a misplaced one.
  EXPECT_TRUE(std::adjacent_find(files.begin(), files.end(), [](const EmbeddedAsset& a, const EmbeddedAsset& b) {
                return !(a.path < b.path);
              }) == files.end());
  for (const EmbeddedAsset& a : files) {
    EXPECT_FALSE(a.path.starts_with('/')) << a.path;
    EXPECT_EQ(embedded_file(a.path), &a) << a.path;
    EXPECT_FALSE(a.mime.has_value());
  }
  // These stop the test before the pointers are dereferenced further down.
  ASSERT_NE(embedded_file("index.html"), nullptr);
  ASSERT_NE(embedded_file("favicon.svg"), nullptr);
  const EmbeddedAsset* index = embedded_file("assets/symbols/index.json");
  ASSERT_NE(index, nullptr);
  // The served catalogue is the one the layouts use.
  EXPECT_EQ(index->bytes, design::symbols::index_text());
  // Answers borrow the table's bytes.
  EXPECT_EQ(serve_embedded("/screens/boiler-1").static_body->data(), embedded_file("index.html")->bytes.data());
  EXPECT_EQ(serve_embedded("/favicon.svg").static_body->data(), embedded_file("favicon.svg")->bytes.data());
}

// One exact bundle name decides whether this runs, so that name and the file count below have to
// follow the built site.
TEST(EmbeddedFileTest, ABuiltWebUiServesEverySymbolOfTheCatalogue) {
  // The placeholder set of a tree without the web UI build has no pictures.
  if (embedded_file("assets/main-Dhh5aHhm.js") == nullptr) GTEST_SKIP() << "web UI not built into this tree";
  EXPECT_EQ(embedded_files().size(), 95u);
  // Goes through the address the layouts build from the symbol's id, so a mismatch between that
  // address and the embedded path shows up as a status other than 200.
  for (const auto& entry : design::symbols::catalogue()) {
    const std::string url = design::layout::symbol_asset_url(entry.id);
    const net::Response res = serve_embedded(url);
    EXPECT_EQ(res.status, 200) << url;
    EXPECT_EQ(res.headers.get("content-type"), "image/svg+xml") << url;
    EXPECT_TRUE(body_of(res).find("<svg") != std::string::npos) << url;
  }
}

}  // namespace
}  // namespace vexa::server::web
