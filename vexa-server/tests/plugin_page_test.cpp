// The types of plug-in page files: by the text after the last dot, in any
// letter case, a name without a dot taken whole.
#include "vexa-server/src/plugins/plugin_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::server::plugins {
namespace {

TEST(PluginPageTest, FilesAreTypedByTheTextAfterTheLastDot) {
  struct Case {
    std::string path;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"old/page.HTM", "text/html; charset=utf-8"},
      {"APP.JS", "text/javascript; charset=utf-8"},
      {"lib/mod.mjs", "text/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"data.json", "application/json; charset=utf-8"},
      {"app.js.map", "application/json; charset=utf-8"},
      {"logo.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"favicon.ico", "image/x-icon"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"f.ttf", "font/ttf"},
      {"m.wasm", "application/wasm"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"README.md", "text/plain; charset=utf-8"},
      {"rows.csv", "text/plain; charset=utf-8"},
      {"LICENSE", "application/octet-stream"},
      {"assets.old/readme", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"page.xhtml", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(mime_for_path(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace vexa::server::plugins
