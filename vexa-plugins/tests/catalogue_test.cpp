/*
 * Builds plug-in sources in a temporary folder and checks the catalogue merged from them. Local
 * plug-ins come from a registered folder, index entries from a cached index file written by the
 * tests, and bundled ones from a folder named by an environment variable. The catalogue then
 * compares versions across sources and with the installed ones, and drops, orders or blocks
 * entries. Each test starts from empty folders, and the table test clears its own state between
 * rows.
 */
#include "vexa-plugins/src/catalogue.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-plugins/src/bundled.hpp"
#include "vexa-plugins/src/local_folders.hpp"
#include "vexa-plugins/src/registry_sources.hpp"

namespace vexa::plugins::registry {
namespace {

namespace fs = std::filesystem;

// Serves both as the address of the official source and as the base for relative entries:
// "pkg/demo.zip" lands under /idx/.
constexpr std::string_view kIndexUrl = "https://idx.example/idx/index.json";
// Has the 64 digits a SHA-256 needs in hexadecimal; a row further down uses 63 to be refused.
const std::string kSha(64, 'a');

// Makes missing parent folders first and replaces an existing file.
void put(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// One index entry; `extra` adds members after the required ones.
std::string index_entry(std::string_view id, std::string_view name, std::string_view version,
                        std::string_view extra = "") {
  // `extra` is pasted in before the closing brace, so it must be empty or begin with a comma.
  // Doubled braces are how fmt writes a single one.
  return fmt::format(R"({{"id":"{}","name":"{}","version":"{}","zip_url":"pkg/{}.zip","sha256":"{}","size":10{}}})", id,
                     name, version, id, kSha, extra);
}

class CatalogueTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    // The base class has to run first, as dir_ is used on the next line.
    TempDirTest::SetUp();
    // Resolved up front, because the tests compare paths as text and a temporary folder reached
    // through a symlink would otherwise be spelled in two ways.
    root_ = fs::canonical(dir_);
    plugins_ = root_ / "data" / "plugins";
    local_ = root_ / "local";
    fs::create_directories(plugins_);
    fs::create_directories(local_);
  }

  // A plug-in folder under the scanned folder; `extra` adds manifest members.
  void local_plugin(std::string_view folder, std::string_view id, std::string_view version,
                    std::string_view extra = "") {
    // The folder name and the id are passed separately, so a test can show that entries go by the
    // manifest's id. `extra` needs a leading comma here as well.
    put(local_ / folder / "plugin.json",
        fmt::format(R"({{"id":"{}","name":"{}","description":"d","version":"{}"{}}})", id, id, version, extra));
  }

  // Registers the folder without fixing its contents: several tests add plug-ins after this call
  // and still find them listed.
  void scan_local() { ASSERT_TRUE(add_local_folder(plugins_, local_.string())); }

  void official_index(const std::vector<std::string>& entries) {
    // Writes straight to the cache file of the source, so the catalogue has an index to read
    // without any download.
    put(cache_path(plugins_, "official"), fmt::format(R"({{"schema":1,"plugins":[{}]}})", fmt::join(entries, ",")));
  }

  std::vector<std::string> ids(const std::vector<CatalogueEntry>& list) const {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
  }

  // A member, so the variable is set before SetUp runs and lasts as long as the fixture.
  vexa::testing::ScopedEnv official_{"VEXA_OFFICIAL_PLUGINS_URL", std::string(kIndexUrl).c_str()};
  fs::path root_;
  fs::path plugins_;
  fs::path local_;
};

TEST(ResolveEntryUrl, RelativeAndAbsoluteAddresses) {
  struct Case {
    std::string_view index;
    std::string_view entry;
    std::string expected;  // the address, or "!" and the message
  };
  const Case cases[] = {
      {kIndexUrl, "pkg/demo.zip", "https://idx.example/idx/pkg/demo.zip"},
      {kIndexUrl, " /pkg/demo.zip ", "https://idx.example/pkg/demo.zip"},
      {kIndexUrl, "https://cdn.example/a.zip", "https://cdn.example/a.zip"},
      {kIndexUrl, "http://cdn.example/a.zip",
       "!公网地址必须用 https；只有本机或内网地址（如 192.168.x.x、10.x.x.x）才允许 http"},
      {"not a url", "a.zip", "!订阅源地址不对"},
      {kIndexUrl, "http://[::x]/a.zip", "!地址写得不对：http://[::x]/a.zip"},
  };
  for (const Case& c : cases) {
    const auto got = resolve_entry_url(c.index, c.entry);
    const std::string text = got ? got->text() : "!" + got.error().message();
    EXPECT_EQ(text, c.expected) << c.entry;
  }
  // A relative entry inherits http from its index, and with it the insecure mark.
  const auto local = resolve_entry_url("http://127.0.0.1:8/i/index.json", "a.zip");
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->insecure);
}

// Follows three ids present in both sources. "same" ties at 2.0.0 and stays local, "older" goes to
// the index with 1.1.0 against 1.0.0, and "upg", installed at 1.2.0, is offered as 1.3.0.
TEST_F(CatalogueTest, MergesLocalAndIndexEntriesByVersion) {
  scan_local();
  local_plugin("same", "same", "2.0.0");
  local_plugin("older", "older", "1.0.0");
  local_plugin("upg", "upg", "1.2.0");
  official_index({index_entry("same", "same", "2.0.0"), index_entry("older", "older", "1.1.0"),
                  index_entry("upg", "upg", "1.3.0")});
  const auto list = catalogue(plugins_, {{"upg", "1.2.0"}}, "0.2.0");
  // The upgrade leads although its name sorts last; the others follow by name.
  ASSERT_EQ(ids(list), (std::vector<std::string>{"upg", "older", "same"}));
  EXPECT_EQ(list[0].source_id, "official");
  EXPECT_EQ(list[0].action, "upgrade");
  EXPECT_EQ(list[0].installed_version, "1.2.0");
  EXPECT_EQ(list[0].size, 10u);
  EXPECT_EQ(list[1].source_id, "official") << "a greater index version replaces the local entry";
  EXPECT_EQ(list[1].version, "1.1.0");
  EXPECT_EQ(list[2].source_id, "local") << "the local entry wins on equal versions";
  EXPECT_EQ(list[2].source_name, "本地 · local");
  EXPECT_EQ(list[2].local_path, (local_ / "same").string());
}

// The bundled folder of the build (the tests' driver test-driver 1.0.0 as
// vexa_bundled_plugin assembles it) is scanned after the local folders.
TEST_F(CatalogueTest, TheBundledFolderIsOfferedAfterTheLocalFolders) {
  const fs::path bundled = fs::canonical(VEXA_TEST_BUNDLED_DIR);
  struct Case {
    std::string installed;  // the installed version of test-driver, "" for none
    std::string local;      // the version a scanned folder offers, "" for none
    std::string expected;   // "<source_id> <action> <version>", "" when not offered
  };
  // Versions decide first and the source second: a local 0.5.0 loses to the bundled 1.0.0, an
  // equal local 1.0.0 wins. An installed version that is equal or greater leaves nothing to offer.
  const Case cases[] = {
      {"", "", "bundled install 1.0.0"},
      {"0.9.0", "", "bundled upgrade 1.0.0"},
      {"1.0.0", "", ""},
      {"2.0.0", "", ""},
      {"", "1.0.0", "local install 1.0.0"},
      {"", "0.5.0", "bundled install 1.0.0"},
      {"", "1.1.0", "local install 1.1.0"},
  };
  vexa::testing::ScopedEnv env{kBundledFolderVariable.data(), bundled.string().c_str()};
  for (const Case& c : cases) {
    fs::remove_all(local_);
    // Forgets the folder registered by the row before, so that a row without a local version has
    // no local source.
    fs::remove(plugins_ / ".local-sources.json");
    if (!c.local.empty()) {
      local_plugin("test-driver", "test-driver", c.local);
      scan_local();
    }
    InstalledVersions installed;
    if (!c.installed.empty()) installed.emplace_back("test-driver", c.installed);
    const auto list = catalogue(plugins_, installed, "0.2.0");
    std::string got;
    for (const CatalogueEntry& e : list) {
      if (e.id == "test-driver") got = fmt::format("{} {} {}", e.source_id, e.action, e.version);
    }
    EXPECT_EQ(got, c.expected) << c.installed << " / " << c.local;
    // No index is cached in this test, so test-driver is the only possible entry.
    EXPECT_EQ(list.size(), c.expected.empty() ? 0u : 1u);
    if (got.starts_with("bundled")) {
      EXPECT_EQ(list[0].source_name, "随附插件");
      EXPECT_EQ(list[0].local_path, (bundled / "test-driver").string()) << "installed from the folder, not the zip";
      EXPECT_EQ(list[0].name, "测试驱动");
    }
  }
  fs::remove(plugins_ / ".local-sources.json");
  for (const char* none : {"/no/such/folder", "   "}) {
    // Replaces the outer setting for one round. Neither a missing folder nor a blank value may
    // bring up an entry.
    vexa::testing::ScopedEnv other{kBundledFolderVariable.data(), none};
    EXPECT_EQ(ids(catalogue(plugins_, {}, "0.2.0")), std::vector<std::string>{}) << '"' << none << '"';
  }
}

TEST_F(CatalogueTest, UpgradesFirstThenNames) {
  // The input is neither in id nor in name order. zz goes first as an upgrade from 1.0.0 to 2.0.0,
  // and "gone" is left out because its installed version equals the offered one.
  official_index({index_entry("bb", "b", "1.0.0"), index_entry("aa", "a", "1.0.0"), index_entry("zz", "z", "2.0.0"),
                  index_entry("gone", "g", "1.0.0")});
  EXPECT_EQ(ids(catalogue(plugins_, {{"zz", "1.0.0"}, {"gone", "1.0.0"}}, "0.2.0")),
            (std::vector<std::string>{"zz", "aa", "bb"}));
}

TEST_F(CatalogueTest, BlockedOnlyForLocalEntries) {
  scan_local();
  local_plugin("new", "new-local", "1.0.0", R"(,"min_app_version":"9.0.0")");
  // Asks for exactly the running version 0.2.0, which must be enough.
  local_plugin("ok", "ok-local", "1.0.0", R"(,"min_app_version":"0.2.0")");
  official_index({index_entry("new-index", "n", "1.0.0", R"(,"min_app_version":"9.0.0")")});
  const auto list = catalogue(plugins_, {}, "0.2.0");
  ASSERT_EQ(list.size(), 3u);
  for (const auto& e : list) {
    // The index entry asks for 9.0.0 as well but carries no block, so a missing block on such an
    // entry does not mean that its minimum version is met.
    if (e.id == "new-local") EXPECT_EQ(e.blocked, "要本体 9.0.0 以上（现在 0.2.0）");
    else EXPECT_EQ(e.blocked, std::nullopt) << e.id;
  }
}

// A local Node plug-in that needs a Node newer than any there is cannot be
// installed from the page: the entry says why instead of offering the plan.
TEST_F(CatalogueTest, BlockedByTheNodeItNeeds) {
  scan_local();
  // Both plug-ins share this run command; they differ just in the Node range of their
  // package.json.
  const std::string node_run = R"(,"run":{"command":"node","args":["main.js"]},"tools":["read_status"])";
  local_plugin("needs", "needs-node", "1.0.0", node_run);
  put(local_ / "needs" / "package.json", R"({"engines":{"node":">=999"}})");
  local_plugin("fine", "any-node", "1.0.0", node_run);
  put(local_ / "fine" / "package.json", R"({"engines":{"node":">=0.1"}})");
  const auto list = catalogue(plugins_, {}, "0.2.0");
  ASSERT_EQ(list.size(), 2u);
  for (const auto& e : list) {
    if (e.id == "needs-node") {
      // Stops here if there is no reason, since the next line reads through the optional.
      ASSERT_TRUE(e.blocked.has_value());
      EXPECT_TRUE(e.blocked->find("插件要 Node 999 或更新") != std::string::npos) << *e.blocked;
    } else {
      EXPECT_EQ(e.blocked, std::nullopt) << e.id;
    }
  }
}

TEST_F(CatalogueTest, InvalidIndexEntriesAreLeftOut) {
  std::vector<std::string> entries;
  // One id for each broken rule: a doubled hyphen, a hyphen at the start, one at the end, a
  // capital, and 25 characters where 24 is the limit.
  for (const char* id : {"ab--c", "-ab", "ab-", "Ab", "abcdefghijklmnopqrstuvwxy"}) {
    entries.push_back(index_entry(id, "x", "1.0.0"));
  }
  entries.push_back(fmt::format(R"({{"id":"sha","name":"x","version":"1.0.0","zip_url":"a.zip","sha256":"{}"}})",
                                std::string(63, 'a')));
  // 104857601 is one byte more than 100 MiB (100 times 1024 times 1024).
  entries.push_back(fmt::format(
      R"({{"id":"big","name":"x","version":"1.0.0","zip_url":"a.zip","sha256":"{}","size":104857601}})", kSha));
  entries.push_back(fmt::format(
      R"({{"id":"badurl","name":"x","version":"1.0.0","zip_url":"http://[::x]/a.zip","sha256":"{}"}})", kSha));
  // The one sound entry shows that bad neighbours do not spoil the whole index, and its relative
  // icon is resolved against the index address.
  entries.push_back(index_entry("good", "x", "1.0.0", R"(,"icon_url":"i.png")"));
  official_index(entries);
  const auto list = catalogue(plugins_, {}, "0.2.0");
  ASSERT_EQ(ids(list), std::vector<std::string>{"good"});
  EXPECT_EQ(list[0].icon_url, "https://idx.example/idx/i.png");
}

TEST_F(CatalogueTest, DisabledSourcesAreNotRead) {
  official_index({index_entry("aa", "a", "1.0.0")});
  // The cached index stays on disk, so an empty catalogue proves that the switch is respected.
  ASSERT_TRUE(set_source_enabled(plugins_, "official", false));
  EXPECT_TRUE(catalogue(plugins_, {}, "0.2.0").empty());
}

TEST_F(CatalogueTest, FirstFiveTagsAndTheJsonForm) {
  scan_local();
  local_plugin("t", "tagged", "1.0.0",
               R"(,"tags":["1","2","3","4","5","6","7","8","9","10","11","12"],"ui":{"entry":"ui/index.html"})");
  official_index({index_entry("idx", "i", "1.0.0", R"(,"tags":["1","2","3","4","5","6","7","8","9","10","11","12"])")});
  const auto list = catalogue(plugins_, {}, "0.2.0");
  ASSERT_EQ(list.size(), 2u);
  for (const auto& e : list) EXPECT_EQ(e.tags, (std::vector<std::string>{"1", "2", "3", "4", "5"})) << e.id;
  // "i" sorts before "tagged", so the local entry with the page is the second one.
  EXPECT_TRUE(list[1].has_ui);
  // Compared as one text, which fixes the order of members as well. Absent optional values appear
  // as null instead of being left out, while a missing description is an empty text.
  EXPECT_EQ(core::json::to_compact(list[0]),
            R"({"source_id":"official","source_name":"Orvanta 官方插件","insecure":false,"id":"idx","name":"i",)"
            R"("description":"","version":"1.0.0","tags":["1","2","3","4","5"],"author":null,"homepage":null,)"
            R"("icon_url":null,"size":10,"has_ui":false,"action":"install","installed_version":null,"blocked":null,)"
            R"("local_path":null})");
}

TEST_F(CatalogueTest, AtMost200EntriesPerFolder) {
  scan_local();
  // Three digits give p000 to p299, a hundred more than the limit.
  for (int i = 0; i < 300; ++i) local_plugin(fmt::format("p{:03}", i), fmt::format("p{:03}", i), "1.0.0");
  const auto list = local_entries(plugins_, {}, "0.2.0");
  EXPECT_EQ(list.size(), 200u);
}

TEST_F(CatalogueTest, UnreadableFoldersAndManifestsAreSkipped) {
  scan_local();
  local_plugin("good", "good", "1.0.0");
  put(local_ / "broken" / "plugin.json", "{");
  put(local_ / "file.txt", "x");
  fs::create_directories(local_ / "empty");
  // The link leads to a folder with a good manifest, yet must not add a second entry with that id.
  fs::create_directory_symlink(local_ / "good", local_ / "link");
  const auto list = local_entries(plugins_, {}, "0.2.0");
  EXPECT_EQ(ids(list), std::vector<std::string>{"good"});
}

}  // namespace
}  // namespace vexa::plugins::registry
