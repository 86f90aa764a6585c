/*
 * Exercises the list of plugin sources stored in `.registries.json`: where the official address
 * comes from, how a stored list is read back, and how sources are added, removed, switched and
 * saved. The calls are tied together by the plugins directory passed to them, so a test judges an
 * edit by loading the list again. The official source stands first in a loaded list and counts
 * towards the expected sizes, whether or not a file exists. Damaged files and edits from several
 * threads are covered at the end.
 */
#include "vexa-plugins/src/registry_sources.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/tests/test_support.hpp"

namespace vexa::plugins::registry {
namespace {

namespace fs = std::filesystem;

// Has to equal what `default_official_url()` returns, which the first test checks. Later tests
// reuse it as the address a subscription may not take.
constexpr std::string_view kConfiguredDefault = "https://plugins.orvanta.invalid/orvanta/plugins/index.json";

class RegistrySourcesTest : public vexa::testing::TempDirTest {
 protected:
  // The base must run first, because `plugins_` is built from its `dir_`. The directory itself is
  // left uncreated, so a test can tell whether a call made it.
  void SetUp() override {
    TempDirTest::SetUp();
    plugins_ = dir_ / "plugins";
  }

  // Replaces the stored list with exact bytes; binary mode keeps line ends unchanged. The stream
  // is a temporary, so it is flushed and closed before the function returns and the next load sees
  // the whole text.
  void write_list(std::string_view text) {
    fs::create_directories(plugins_);
    std::ofstream(plugins_ / ".registries.json", std::ios::binary) << text;
  }

  // Finds the copies set aside by a save. `plugins_` must exist by then, since this form of
  // `directory_iterator` throws on a missing directory.
  std::vector<fs::path> kept_aside() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(plugins_)) {
      if (e.path().filename().string().starts_with(".registries.json.bad-")) out.push_back(e.path());
    }
    return out;
  }

  // As a member it is in force before `SetUp` and until the fixture is destroyed. A test that
  // needs another address puts a `ScopedEnv` of its own on top, which ends first.
  vexa::testing::ScopedEnv no_official_setting_{"VEXA_OFFICIAL_PLUGINS_URL", nullptr};
  fs::path plugins_;
};

TEST_F(RegistrySourcesTest, WithoutAFileTheOfficialSourceAlone) {
  EXPECT_EQ(default_official_url(), kConfiguredDefault);
  const auto sources = load_sources(plugins_);
  ASSERT_EQ(sources.size(), 1u);
  const Source& s = sources[0];
  EXPECT_EQ(s.id, "official");
  EXPECT_EQ(s.name, "Orvanta 官方插件");
  EXPECT_EQ(s.url, kConfiguredDefault);
  EXPECT_TRUE(s.official);
  EXPECT_TRUE(s.enabled);
  EXPECT_FALSE(s.insecure);
  // A source that was never refreshed has no time at all, which differs from a time of 0.
  EXPECT_FALSE(s.last_sync_ms);
  EXPECT_EQ(s.added_at, "");
  EXPECT_FALSE(fs::exists(plugins_)) << "loading writes nothing";
}

TEST_F(RegistrySourcesTest, TheOfficialAddressSetting) {
  struct Case {
    const char* value;
    std::string url;
    bool insecure;
  };
  // White space around the value is trimmed, and a value that is blank or not UTF-8 falls back to
  // the default. The scheme is not checked here: the ftp address is taken as written and does not
  // count as insecure, whereas the http one does.
  const Case cases[] = {
      {" http://127.0.0.1:9/orvanta/plugins/index.json\n", "http://127.0.0.1:9/orvanta/plugins/index.json", true},
      {"https://mirror.example/i.json", "https://mirror.example/i.json", false},
      {"   ", std::string(kConfiguredDefault), false},
      {"\xff", std::string(kConfiguredDefault), false},
      {"ftp://mirror.example/i.json", "ftp://mirror.example/i.json", false},
  };
  for (const Case& c : cases) {
    vexa::testing::ScopedEnv env("VEXA_OFFICIAL_PLUGINS_URL", c.value);
    EXPECT_EQ(official_url(), c.url) << c.value;
    const auto sources = load_sources(plugins_);
    EXPECT_EQ(sources.at(0).url, c.url) << c.value;
    EXPECT_EQ(sources.at(0).insecure, c.insecure) << c.value;
  }
}

TEST_F(RegistrySourcesTest, SavedFileReadsBack) {
  Source sub;
  sub.id = "src-0123456789";
  sub.name = "内网源";
  sub.url = "http://nas/index.json";
  sub.added_at = "2026-01-02 03:04:05";
  sub.last_sync_ms = 1700000000000;
  sub.plugin_count = 3;
  sub.insecure = true;
  // Starts from the loaded list so that the official entry is in front, as it will be after
  // reading back; otherwise the comparison below could not hold.
  std::vector<Source> sources = load_sources(plugins_);
  sources.push_back(sub);
  ASSERT_TRUE(save_sources(plugins_, sources));
  EXPECT_EQ(load_sources(plugins_), sources);
  const std::string text = read(plugins_ / ".registries.json");
  // Cuts from the first entry whose id begins with `src-` to the end of the file, which skips the
  // official entry. The comparison thus fixes the member order, the indentation, `null` for unset
  // optionals and the absence of a final newline.
  EXPECT_EQ(text.substr(text.find("    {\n      \"id\": \"src-")), R"(    {
      "id": "src-0123456789",
      "name": "内网源",
      "url": "http://nas/index.json",
      "enabled": true,
      "added_at": "2026-01-02 03:04:05",
      "last_sync_ms": 1700000000000,
      "last_error": null,
      "plugin_count": 3,
      "skipped": 0,
      "index_name": null,
      "insecure": true,
      "official": false
    }
  ]
})");
  EXPECT_FALSE(fs::exists(plugins_ / ".registries.json.tmp"));
}

TEST_F(RegistrySourcesTest, TheOfficialEntryFollowsTheCurrentAddress) {
  // The official entry is stored second, under another name and with an unknown member, yet must
  // load first under the built-in name. Doubled braces are literal ones for `fmt::format`; `{0}`
  // puts the default address into two entries.
  const std::string stored = fmt::format(R"({{"sources":[
    {{"id":"src-aaaaaaaaaa","name":"旧官方","url":"{0}","enabled":true}},
    {{"id":"official","name":"x","url":"{0}","enabled":false,"last_sync_ms":5,"last_error":"超时",
      "plugin_count":7,"skipped":2,"index_name":"官方","future":[1]}},
    {{"id":"src-bbbbbbbbbb","name":"本机","url":"http://127.0.0.1:9/i.json","enabled":true}}]}})",
                                         kConfiguredDefault);
  write_list(stored);
  auto same = load_sources(plugins_);
  ASSERT_EQ(same.size(), 2u) << "a subscription of the official address is dropped";
  EXPECT_EQ(same[0].last_sync_ms, 5);
  EXPECT_EQ(same[1].id, "src-bbbbbbbbbb");

  vexa::testing::ScopedEnv env("VEXA_OFFICIAL_PLUGINS_URL", "http://127.0.0.1:9/orvanta/plugins/index.json");
  // The file still holds the default address, so the stored official entry no longer matches the
  // current one. Its switch, counts, index name and error carry over, but the time does not.
  const auto moved = load_sources(plugins_);
  ASSERT_EQ(moved.size(), 2u) << "the built-in default address is dropped too";
  const Source& o = moved[0];
  EXPECT_EQ(o.url, "http://127.0.0.1:9/orvanta/plugins/index.json");
  EXPECT_EQ(o.name, "Orvanta 官方插件");
  EXPECT_FALSE(o.enabled);
  EXPECT_EQ(o.plugin_count, 7u);
  EXPECT_EQ(o.skipped, 2u);
  EXPECT_EQ(o.index_name, "官方");
  EXPECT_EQ(o.last_error, "超时");
  EXPECT_FALSE(o.last_sync_ms) << "the time was of another address";
  EXPECT_TRUE(o.insecure);
}

TEST_F(RegistrySourcesTest, AnUnreadableFileReadsAsTheOfficialSourceAlone) {
  // One flaw is enough to reject the whole list: no entry is salvaged, even where the rest of the
  // text is well formed.
  const std::string_view files[] = {
      R"({"sources":[{"id":"src-aaaaaaaaaa","name":"a","url":"https://a.example/i.json"}]})",  // no enabled
      R"({"sources":[]} x)",
      R"({"sources":[{"id":"src-aaaaaaaaaa","id":"b","name":"a","url":"https://a.example/i.json","enabled":true}]})",
      R"({"sources":null})",
      "not json",
  };
  for (const std::string_view text : files) {
    write_list(text);
    const auto sources = load_sources(plugins_);
    ASSERT_EQ(sources.size(), 1u) << text;
    EXPECT_EQ(sources[0].id, "official") << text;
  }
  write_list(R"({"other":1})");
  EXPECT_EQ(load_sources(plugins_).size(), 1u) << "a file without sources";
}

TEST_F(RegistrySourcesTest, AddSource) {
  // The address is normalised before use: scheme and host in lower case, the default port 443
  // dropped, `a/..` resolved. The id comes from the normalised form, so two spellings of one
  // address share an id.
  const auto added = add_source(plugins_, "", "HTTPS://Mirror.EXAMPLE:443/a/../index.json");
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(added->url, "https://mirror.example/index.json");
  EXPECT_EQ(added->id, "src-" + core::sha256_hex("https://mirror.example/index.json").substr(0, 10));
  EXPECT_EQ(added->name, "mirror.example");
  EXPECT_TRUE(added->enabled);
  EXPECT_FALSE(added->official);
  EXPECT_FALSE(added->insecure);
  // 19 characters is the length of a time such as `2026-01-02 03:04:05`.
  EXPECT_EQ(added->added_at.size(), 19u);
  EXPECT_EQ(load_sources(plugins_).back(), *added);

  // A name of 50 letters is cut to 40 rather than refused. Plain http is accepted for this private
  // address but marks the source insecure.
  const auto lan = add_source(plugins_, std::string(50, 'n'), "http://[fd12::1]:8080/i.json");
  ASSERT_TRUE(lan) << lan.error().message();
  EXPECT_EQ(lan->name, std::string(40, 'n'));
  EXPECT_TRUE(lan->insecure);
  // A blank name counts as none, so the host stands in, with the brackets of an IPv6 address.
  const auto v6 = add_source(plugins_, " \t", "http://[fd12::2]/i.json");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->name, "[fd12::2]");

  struct Refusal {
    std::string url;
    std::string message;
    core::ErrorKind kind;
  };
  // Duplicates are found after normalising, hence the second spelling is a conflict too. The
  // official address has its own message and is an invalid request, not a conflict.
  const Refusal refusals[] = {
      {"https://mirror.example/index.json", "这个订阅源已经加过了", core::ErrorKind::kConflict},
      {"https://MIRROR.example/./index.json", "这个订阅源已经加过了", core::ErrorKind::kConflict},
      {std::string(kConfiguredDefault), "这是内置的官方源，已经在列表第一个了", core::ErrorKind::kInvalid},
      {"HTTPS://plugins.orvanta.invalid/orvanta/plugins/index.json", "这是内置的官方源，已经在列表第一个了",
       core::ErrorKind::kInvalid},
      {"http://8.8.8.8/i.json", "公网地址必须用 https；只有本机或内网地址（如 192.168.x.x、10.x.x.x）才允许 http",
       core::ErrorKind::kInvalid},
  };
  for (const Refusal& r : refusals) {
    const auto got = add_source(plugins_, "x", r.url);
    ASSERT_FALSE(got) << r.url;
    EXPECT_EQ(got.error().message(), r.message) << r.url;
    EXPECT_EQ(got.error().kind(), r.kind) << r.url;
  }
  // The official source and the three accepted above; the refused calls stored nothing.
  EXPECT_EQ(load_sources(plugins_).size(), 4u);
}

// The limit includes the official source: 19 additions and that one make 20. The refused address
// is new, so the refusal cannot be for a duplicate.
TEST_F(RegistrySourcesTest, TwentySourcesAtMost) {
  for (int i = 0; i < 19; ++i) {
    ASSERT_TRUE(add_source(plugins_, "", fmt::format("https://s{}.example/i.json", i))) << i;
  }
  const auto refused = add_source(plugins_, "", "https://s19.example/i.json");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "订阅源最多 20 个");
  EXPECT_EQ(load_sources(plugins_).size(), 20u);
}

TEST_F(RegistrySourcesTest, RemoveAndSwitch) {
  const auto added = add_source(plugins_, "a", "https://a.example/i.json");
  ASSERT_TRUE(added);
  fs::create_directories(cache_dir(plugins_));
  // No refresh runs here, so the cache files are made by hand to see which of them a removal
  // deletes.
  std::ofstream(cache_path(plugins_, added->id)) << "{}";
  std::ofstream(cache_path(plugins_, "official")) << "{}";

  ASSERT_TRUE(set_source_enabled(plugins_, "official", false));
  ASSERT_TRUE(set_source_enabled(plugins_, added->id, false));
  auto listed = load_sources(plugins_);
  EXPECT_FALSE(listed[0].enabled) << "the official source switched off stays off";
  EXPECT_FALSE(listed[1].enabled);
  EXPECT_TRUE(fs::exists(cache_path(plugins_, added->id))) << "switching off keeps the cache";

  const auto official = remove_source(plugins_, "official");
  ASSERT_FALSE(official);
  EXPECT_EQ(official.error().message(), "官方源不能删；不想用可以把开关关掉");
  for (const auto& result : {remove_source(plugins_, "src-0000000000"), set_source_enabled(plugins_, "nope", true)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), core::ErrorKind::kNotFound);
  }
  EXPECT_EQ(remove_source(plugins_, "nope").error().message(), "没有这个订阅源：nope");

  ASSERT_TRUE(remove_source(plugins_, added->id));
  EXPECT_EQ(load_sources(plugins_).size(), 1u);
  EXPECT_FALSE(fs::exists(cache_path(plugins_, added->id)));
  EXPECT_TRUE(fs::exists(cache_path(plugins_, "official")));
  // A removed address may be added again. This time no cache file is written, so the removal below
  // meets a missing one.
  const auto again = add_source(plugins_, "a", "https://a.example/i.json");
  ASSERT_TRUE(again);
  ASSERT_TRUE(remove_source(plugins_, again->id)) << "a missing cache file is no failure";
}

TEST_F(RegistrySourcesTest, ACorruptFileIsKeptAsideBeforeTheNextSave) {
  ASSERT_TRUE(add_source(plugins_, "a", "https://a.example/i.json"));
  ASSERT_TRUE(add_source(plugins_, "b", "https://b.example/i.json"));
  const std::string before = read(plugins_ / ".registries.json");
  // The saved text ends in `]`, a newline and `}`. Dropping these three bytes leaves the array and
  // the object open, so the text no longer parses.
  const std::string corrupt = before.substr(0, before.size() - 3);
  write_list(corrupt);
  ASSERT_EQ(load_sources(plugins_).size(), 1u);
  EXPECT_TRUE(kept_aside().empty()) << "loading keeps nothing aside";

  ASSERT_TRUE(add_source(plugins_, "c", "https://c.example/i.json"));
  const auto aside = kept_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(aside[0]), corrupt) << "the subscriptions survive in the kept file";
  // The official source and `c`; `a` and `b` are not merged back from the kept file.
  EXPECT_EQ(load_sources(plugins_).size(), 2u);

  ASSERT_TRUE(add_source(plugins_, "d", "https://d.example/i.json"));
  EXPECT_EQ(kept_aside().size(), 1u) << "a readable file is replaced, not kept";
}

TEST_F(RegistrySourcesTest, ConcurrentChangesAreAllKept) {
  // 6 threads with 3 additions give 18 sources, 19 with the official one. That stays under the
  // limit of 20, so raising either constant can make additions fail for another reason than a lost
  // write.
  constexpr int kThreads = 6;
  constexpr int kEach = 3;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(add_source(plugins_, "", fmt::format("https://t{}-{}.example/i.json", t, i)));
      }
      // Mixes another kind of edit into the race. Which thread comes last is open, so the final
      // state of the switch is not checked.
      EXPECT_TRUE(set_source_enabled(plugins_, "official", t % 2 == 0));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_sources(plugins_).size(), std::size_t{1 + kThreads * kEach});
}

}  // namespace
}  // namespace vexa::plugins::registry
