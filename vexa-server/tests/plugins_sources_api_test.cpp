// The plug-in source endpoints through real HTTP against the served
// application and the loopback index server: the source list and its
// refresh, downloading a listed package, and editing the sources and the
// local folders.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-core/tests/zip_fixture.hpp"
#include "vexa-plugins/src/bundled.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/registry_sources.hpp"
#include "vexa-plugins/src/source_refresh.hpp"
#include "vexa-plugins/tests/registry_server.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/tests/plugins_served_fixture.hpp"

namespace vexa::server::api {
namespace {

namespace fs = std::filesystem;
namespace j = core::json;
using testing::ClientResponse;
using testing::put;
using vexa::testing::FakeAnswer;
using vexa::testing::RegistryServer;

constexpr std::string_view kOfficial = "Orvanta 官方插件";

// A declarative plug-in's manifest.
std::string manifest(std::string_view id, std::string_view name, std::string_view version) {
  return fmt::format(R"({{"id":"{}","name":"{}","description":"一句话","version":"{}",)"
                     R"("provides":{{"ask":[{{"title":"问","prompt":"p"}}]}}}})",
                     id, name, version);
}

std::string package(std::string_view id, std::string_view version, std::string_view note = "") {
  return vexa::testing::build_zip({vexa::testing::item("plugin.json", manifest(id, id, version)),
                                   vexa::testing::item("note.txt", std::string(note))});
}

// One entry of an index.
struct Entry {
  std::string id;
  std::string name;
  std::string version;
  std::string zip_url;
  std::string sha256;
  std::uint64_t size = 0;
};

std::string index_of(const std::vector<Entry>& entries) {
  std::string list;
  for (const Entry& e : entries) {
    if (!list.empty()) list += ",";
    list += fmt::format(R"({{"id":"{}","name":"{}","version":"{}","zip_url":"{}","sha256":"{}","size":{}}})", e.id,
                        e.name, e.version, e.zip_url, e.sha256, e.size);
  }
  return fmt::format(R"({{"schema":1,"name":"测试源","plugins":[{}]}})", list);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class PluginSourcesApiTest : public testing::PluginsServedTest {
 protected:
  PluginSourcesApiTest() : official_env_("VEXA_OFFICIAL_PLUGINS_URL", index_.official_url().c_str()) {}

  void SetUp() override {
    PluginsServedTest::SetUp();
    // Installed: "zeta" older than the upgrade test offers, "same" as new.
    put(plugins() / "zeta" / "plugin.json", manifest("zeta", "Zeta", "1.0.0"));
    put(plugins() / "same" / "plugin.json", manifest("same", "Same", "1.2.0"));
    start_app();
  }

  j::Value list(const std::string& query = "") {
    const ClientResponse res = send("GET", "/api/plugin-sources" + query);
    EXPECT_EQ(res.status, 200) << res.body;
    return parsed(res);
  }
  std::size_t official_fetches() { return index_.http().count(RegistryServer::kOfficialPath); }
  // The official index with `entries`, signed with the test key.
  void serve_official(const std::vector<Entry>& entries) {
    index_.serve_index(RegistryServer::kOfficialPath, index_of(entries));
  }
  // A package served at `path` below the index server.
  std::string serve_package(const std::string& path, std::string bytes) {
    index_.http().on(path, FakeAnswer{.body = std::move(bytes)});
    return index_.url(path);
  }
  ClientResponse download(const std::string& source, const std::string& id, Headers more = {}) {
    return post_json("/api/plugin-sources/download", fmt::format(R"({{"source":"{}","id":"{}"}})", source, id),
                     std::move(more));
  }
  fs::path plugins() const { return dir_ / "plugins"; }
  // Moves the official source's last attempt `ms` into the past.
  void age_official(std::int64_t ms) {
    ASSERT_TRUE(
        vexa::plugins::registry::update_sources(plugins(), [&](std::vector<vexa::plugins::registry::Source>& sources) {
          if (sources.at(0).last_sync_ms) *sources.at(0).last_sync_ms -= ms;
          return core::Result<void>{};
        }));
  }
  fs::path downloads() const { return plugins() / ".staging" / "registry"; }

  RegistryServer index_;
  vexa::testing::ScopedEnv official_env_;
  // No bundled folder unless a test names one: what the build bundles
  // beside this program changes as plug-ins are added.
  vexa::testing::ScopedEnv bundled_env_{vexa::plugins::registry::kBundledFolderVariable.data(),
                                        "/nonexistent/bundled-plugins"};
};

std::vector<std::string> ids_of(const j::Value& array, std::string_view key = "id") {
  std::vector<std::string> out;
  for (const j::Value& v : array.as_array()) out.push_back(v.find(key)->as_string());
  return out;
}

TEST_F(PluginSourcesApiTest, TheListRefreshesOnlyWhatIsDue) {
  const j::Value first = list();
  EXPECT_EQ(official_fetches(), 1u) << "never refreshed";
  const j::Value& official = first.find("sources")->as_array().at(0);
  EXPECT_EQ(official.find("id")->as_string(), "official");
  EXPECT_TRUE(official.find("official")->as_bool());
  EXPECT_EQ(official.find("plugin_count")->as_unsigned(), 5u);
  EXPECT_EQ(official.find("skipped")->as_unsigned(), 1u);
  EXPECT_TRUE(official.find("last_error")->is_null());
  EXPECT_TRUE(first.find("local_manageable")->as_bool());
  EXPECT_EQ(ids_of(*first.find("available")).size(), 5u);

  list();
  EXPECT_EQ(official_fetches(), 1u) << "refreshed within 30 minutes";
  list("?refresh=false");
  EXPECT_EQ(official_fetches(), 1u);
  age_official(vexa::plugins::registry::kForcedRefreshGapMs + 1000);
  list("?refresh=true");
  EXPECT_EQ(official_fetches(), 2u) << "forced";
  fs::remove(vexa::plugins::registry::cache_path(plugins(), "official"));
  list();
  EXPECT_EQ(official_fetches(), 3u) << "the cached index is gone";

  for (const std::string query : {"?refresh=yes", "?refresh=true&refresh=true"}) {
    const ClientResponse bad = send("GET", "/api/plugin-sources" + query);
    EXPECT_EQ(bad.status, 400) << query;
    EXPECT_TRUE(bad.body.starts_with("Failed to deserialize query string: ")) << query << " " << bad.body;
  }
  EXPECT_EQ(official_fetches(), 3u);

  const ClientResponse far = send("GET", "/api/plugin-sources", "", remote());
  ASSERT_EQ(far.status, 200) << far.body;
  EXPECT_FALSE(parsed(far).find("local_manageable")->as_bool());
  EXPECT_EQ(*parsed(far).find("available"), *first.find("available"));
}

TEST_F(PluginSourcesApiTest, AFailingIndexIsRecordedInItsSource) {
  list();
  index_.http().on(std::string(RegistryServer::kOfficialPath), FakeAnswer{.status = 500, .body = "down"});
  age_official(vexa::plugins::registry::kForcedRefreshGapMs + 1000);
  const j::Value after = list("?refresh=true");
  const j::Value& official = after.find("sources")->as_array().at(0);
  EXPECT_FALSE(official.find("last_error")->is_null());
  EXPECT_EQ(official.find("plugin_count")->as_unsigned(), 5u) << "the last good index counts";
  EXPECT_EQ(ids_of(*after.find("available")).size(), 5u) << "its cache still offers its plug-ins";
}

// Forcing is open to any caller, so it asks a source at most once per gap,
// and a source that fails is not asked again at every listing.
TEST_F(PluginSourcesApiTest, CallersCannotMakeTheServerFetchAtWill) {
  list();
  for (int i = 0; i < 3; ++i) {
    list("?refresh=true");
    ASSERT_EQ(send("GET", "/api/plugin-sources?refresh=true", "", remote()).status, 200);
  }
  EXPECT_EQ(official_fetches(), 1u) << "forced within the gap";
  age_official(vexa::plugins::registry::kForcedRefreshGapMs + 1000);
  list("?refresh=true");
  EXPECT_EQ(official_fetches(), 2u) << "forced after the gap";

  index_.http().on(std::string(RegistryServer::kOfficialPath), FakeAnswer{.status = 500, .body = "down"});
  fs::remove(vexa::plugins::registry::cache_path(plugins(), "official"));
  EXPECT_FALSE(list().find("sources")->as_array().at(0).find("last_error")->is_null());
  EXPECT_EQ(official_fetches(), 3u) << "no cache: due";
  for (int i = 0; i < 3; ++i) list();
  EXPECT_EQ(official_fetches(), 3u) << "failed just now";
  age_official(vexa::plugins::registry::kRetryFailedAfterMs + 1000);
  list();
  EXPECT_EQ(official_fetches(), 4u) << "failed a while ago";
}

TEST_F(PluginSourcesApiTest, AListingDoesNotWaitForASlowIndex) {
  // The official index answers once `release` is set, or when the test ends.
  std::promise<void> release;
  const std::string body = index_.index_body(vexa::testing::IndexBody::kValid);
  index_.http().on(std::string(RegistryServer::kOfficialPath),
                   [held = release.get_future().share(), body](const vexa::testing::FakeRequest&) {
                     held.wait();
                     return FakeAnswer{.body = body};
                   });
  const j::Value early = list();
  EXPECT_TRUE(early.find("refreshing")->as_bool());
  EXPECT_TRUE(early.find("sources")->as_array().at(0).find("last_sync_ms")->is_null()) << "what it had";

  release.set_value();
  j::Value later = list();
  // A listing waits a few seconds at most: a slow machine may take longer.
  for (int i = 0; i < 20 && later.find("refreshing")->as_bool(); ++i) later = list();
  EXPECT_FALSE(later.find("refreshing")->as_bool());
  EXPECT_EQ(later.find("sources")->as_array().at(0).find("plugin_count")->as_unsigned(), 5u);
  EXPECT_EQ(official_fetches(), 1u) << "one fetch for every listing";
}

TEST_F(PluginSourcesApiTest, ADisabledSourceIsNeverFetchedNorOffered) {
  const ClientResponse off = post_json("/api/plugin-sources/official/enabled", R"({"enabled":false})");
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(official_fetches(), 0u);
  for (const std::string query : {"", "?refresh=true"}) {
    const j::Value answer = list(query);
    EXPECT_FALSE(answer.find("sources")->as_array().at(0).find("enabled")->as_bool()) << query;
    EXPECT_TRUE(answer.find("available")->as_array().empty()) << query;
  }
  EXPECT_EQ(official_fetches(), 0u);
}

// The whole answer is written with the members in byte order; upgrades come
// first whatever their names.
TEST_F(PluginSourcesApiTest, UpgradesComeFirstAndMembersAreInByteOrder) {
  const std::string sha = std::string(64, 'a');
  serve_official({{"alpha", "Alpha", "1.0.0", "a.zip", sha, 10},
                  {"zeta", "Zeta", "1.10.0", "z.zip", sha, 10},
                  {"same", "Same", "1.2.0", "s.zip", sha, 10}});
  const ClientResponse res = send("GET", "/api/plugin-sources");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(res.body.starts_with(R"({"available":[{"action":"upgrade","author":null,"blocked":null,)")) << res.body;
  EXPECT_NE(res.body.find(R"(],"bundled_dir":null,"local_dirs":[],"local_manageable":true,"refreshing":false,)"
                          R"("sources":[{"added_at":"",)"),
            std::string::npos)
      << res.body;
  const j::Value answer = parsed(res);
  const j::Array& available = answer.find("available")->as_array();
  EXPECT_EQ(ids_of(*answer.find("available")), (std::vector<std::string>{"zeta", "alpha"})) << "same is up to date";
  EXPECT_EQ(available.at(0).find("installed_version")->as_string(), "1.0.0");
  EXPECT_EQ(available.at(1).find("action")->as_string(), "install");
  EXPECT_TRUE(available.at(1).find("installed_version")->is_null());
}

TEST_F(PluginSourcesApiTest, DownloadsAreRefusedBeforeAnythingIsFetched) {
  EXPECT_EQ(error_of(download("official", "demo-relative")),
            fmt::format("订阅源「{}」还没拉到清单，先点刷新", kOfficial));
  list();
  struct Case {
    std::string body;
    Headers headers;
    int status;
    std::string error;  // empty: a plain-text rejection of the body reader
  };
  const std::string good = R"({"source":"official","id":"demo-relative"})";
  const std::vector<Case> cases = {
      {good,
       {{"host", std::string(kRemoteHost)}, {"content-type", "application/json"}},
       403,
       std::string(api::kPluginManage)},
      {good, {{"host", std::string(kRemoteHost)}, {"content-type", "text/plain"}}, 415, ""},
      {good, {}, 415, ""},
      {R"({"source":"official"})", {{"content-type", "application/json"}}, 422, ""},
      {R"({"source":"official","id":7})", {{"content-type", "application/json"}}, 422, ""},
      {R"({"source":"nope","id":"demo-relative"})",
       {{"content-type", "application/json"}},
       502,
       "没有这个订阅源：nope"},
      {R"({"source":"official","id":"Bad Id"})",
       {{"content-type", "application/json"}},
       502,
       fmt::format("订阅源「{}」里没有插件 Bad Id", kOfficial)},
  };
  for (const Case& c : cases) {
    const ClientResponse res = send("POST", "/api/plugin-sources/download", c.body, c.headers);
    EXPECT_EQ(res.status, c.status) << c.body << " " << res.body;
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(res), c.error) << c.body;
    }
  }
  EXPECT_EQ(index_.http().count(RegistryServer::kGoodPackage), 0u);
  EXPECT_FALSE(fs::exists(downloads()));

  ASSERT_EQ(post_json("/api/plugin-sources/official/enabled", R"({"enabled":false})").status, 200);
  const ClientResponse off = download("official", "demo-relative");
  EXPECT_EQ(off.status, 502);
  EXPECT_EQ(error_of(off), fmt::format("订阅源「{}」已停用", kOfficial));
}

TEST_F(PluginSourcesApiTest, ThePackageMustBeWhatTheIndexAnnounces) {
  const std::string zip = package("x", "1.0.0");
  const std::string short_zip = std::string("PK") + std::string(997, 'z');
  const std::string long_zip = std::string("PK") + std::string(999, 'z');
  const std::string text = "not a zip archive at all";
  const std::string sha63 = core::sha256_hex(zip).substr(1);
  serve_official({
      {"short", "Short", "1.0.0", serve_package("/p/short.zip", short_zip), core::sha256_hex(short_zip), 1000},
      {"long", "Long", "1.0.0", serve_package("/p/long.zip", long_zip), core::sha256_hex(long_zip), 1000},
      {"text", "Text", "1.0.0", serve_package("/p/text.zip", text), core::sha256_hex(text), text.size()},
      {"sha63", "Sha63", "1.0.0", serve_package("/p/sha63.zip", zip), sha63, zip.size()},
      {"other", "Other", "1.0.0", serve_package("/p/other.zip", zip), core::sha256_hex("other"), zip.size()},
  });
  list();
  struct Case {
    std::string id;
    std::string error;  // empty: the download's too-large refusal
  };
  const std::vector<Case> cases = {
      {"short", "下载的压缩包大小（999 字节）和清单写的（1000 字节）对不上，不装"},
      {"long", ""},
      {"text", "下载的不是 zip 压缩包"},
      {"sha63", fmt::format("订阅源「{}」里没有插件 sha63", kOfficial)},
      {"other", "压缩包的 SHA-256 和清单对不上（可能被篡改或清单过期），不装"},
  };
  for (const Case& c : cases) {
    const ClientResponse res = download("official", c.id);
    EXPECT_EQ(res.status, 502) << c.id << " " << res.body;
    if (c.error.empty()) {
      EXPECT_NE(error_of(res).find("太大"), std::string::npos) << c.id << " " << res.body;
    } else {
      EXPECT_EQ(error_of(res), c.error) << c.id;
    }
  }
  EXPECT_TRUE(!fs::exists(downloads()) || fs::is_empty(downloads())) << "nothing refused is stored";
}

TEST_F(PluginSourcesApiTest, TheGreatestVersionIsTakenAndNamedSafely) {
  const std::string a = package("demo", "1.0.0"), b = package("demo", "1.2.0"), c = package("demo", "1.2.0", "later"),
                    rc = package("rc", "1.0.0-rc.1");
  serve_official({
      {"demo", "Demo", "1.0.0", serve_package("/p/a.zip", a), core::sha256_hex(a), a.size()},
      {"demo", "Demo", "1.2.0", serve_package("/p/b.zip", b), core::sha256_hex(b), b.size()},
      // Of two equal versions the later entry wins; no size means no size check.
      {"demo", "Demo", "1.2.0", serve_package("/p/c.zip", c), upper(core::sha256_hex(c)), 0},
      {"rc", "Rc", "1.0.0-rc.1", serve_package("/p/rc.zip", rc), core::sha256_hex(rc), rc.size()},
  });
  list();
  const ClientResponse res = download("official", "demo");
  ASSERT_EQ(res.status, 200) << res.body;
  const j::Value answer = parsed(res);
  const j::Value& meta = *answer.find("meta");
  EXPECT_EQ(meta.find("zip_url")->as_string(), index_.url("/p/c.zip"));
  EXPECT_EQ(meta.find("version")->as_string(), "1.2.0");
  EXPECT_EQ(meta.find("sha256")->as_string(), core::sha256_hex(c)) << "lower case";
  EXPECT_EQ(meta.find("size")->as_unsigned(), c.size());
  EXPECT_TRUE(meta.find("insecure")->as_bool());
  EXPECT_TRUE(res.body.starts_with(R"({"meta":{"index_url":)")) << res.body;

  const fs::path path = answer.find("path")->as_string();
  EXPECT_EQ(path.parent_path(), downloads());
  EXPECT_EQ(core::read_file(path).value_or(""), c);
  const std::string side = core::read_file(fs::path(path.string() + ".source.json")).value_or("");
  EXPECT_TRUE(side.starts_with("{\n  \"source_id\": \"official\",\n  \"source_name\": ")) << side;

  const ClientResponse candidate = download("official", "rc");
  ASSERT_EQ(candidate.status, 200) << candidate.body;
  const std::string name = fs::path(parsed(candidate).find("path")->as_string()).filename().string();
  EXPECT_TRUE(name.starts_with("rc-1.0.0_rc.1-")) << name;
  EXPECT_EQ(parsed(candidate).find("meta")->find("version")->as_string(), "1.0.0-rc.1");
}

class PluginSourcesOddDataDirTest : public PluginSourcesApiTest {
 protected:
  PluginSourcesOddDataDirTest() { data_dir_not_utf8_ = true; }
};

// The stored package's path is written as messages show it: the answer stays JSON.
TEST_F(PluginSourcesOddDataDirTest, TheDownloadAnswersItsPathAsValidText) {
  const std::string a = package("demo", "1.0.0");
  serve_official({{"demo", "Demo", "1.0.0", serve_package("/p/a.zip", a), core::sha256_hex(a), a.size()}});
  list();
  const ClientResponse res = download("official", "demo");
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string path = parsed(res).find("path")->as_string();
  std::vector<fs::path> stored;
  for (const fs::directory_entry& e : fs::directory_iterator(downloads())) {
    if (e.path().extension() == ".zip") stored.push_back(e.path());
  }
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(path, core::display_path(stored.front()));
}

TEST_F(PluginSourcesApiTest, ADownloadedPackageIsPlannedAndInstalledWithItsSource) {
  const std::string zip = package("fresh", "0.3.0");
  const std::string url = serve_package("/p/fresh.zip", zip);
  serve_official({{"fresh", "Fresh", "0.3.0", url, core::sha256_hex(zip), zip.size()}});
  ASSERT_EQ(ids_of(*list().find("available")), (std::vector<std::string>{"fresh"}));
  const ClientResponse got = download("official", "fresh");
  ASSERT_EQ(got.status, 200) << got.body;
  const std::string path = parsed(got).find("path")->as_string();

  const ClientResponse planned =
      post_json("/api/plugins/plan", fmt::format(R"({{"action":"install","path":{}}})", j::to_compact(j::Value(path))));
  ASSERT_EQ(planned.status, 200) << planned.body;
  const std::string plan = parsed(planned).find("plan_id")->as_string();
  const ClientResponse applied = post_json("/api/plugins/apply", fmt::format(R"({{"plan_id":"{}"}})", plan));
  ASSERT_EQ(applied.status, 200) << applied.body;
  const j::Value card = parsed(send("GET", "/api/plugins/fresh"));
  EXPECT_EQ(card.find("plugin")->find("source")->as_string(), fmt::format("订阅源「{}」{}", kOfficial, url));
  EXPECT_TRUE(list().find("available")->as_array().empty()) << "installed at the offered version";
}

TEST_F(PluginSourcesApiTest, SourcesAreAddedSwitchedAndRemoved) {
  const std::string sub_path = "/sub/index.json";
  index_.serve_index(sub_path, index_of({{"sub-one", "Sub", "1.0.0", "one.zip", std::string(64, 'b'), 5}}));
  const ClientResponse added = post_json("/api/plugin-sources", fmt::format(R"({{"url":"{}"}})", index_.url(sub_path)));
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(index_.http().count(sub_path), 1u) << "the new source is fetched before the answer";
  const j::Value list_after = parsed(added);
  const j::Array& sources = list_after.find("sources")->as_array();
  ASSERT_EQ(sources.size(), 2u);
  const std::string sid = sources.at(1).find("id")->as_string();
  EXPECT_EQ(sources.at(1).find("name")->as_string(), "127.0.0.1");
  EXPECT_EQ(sources.at(1).find("plugin_count")->as_unsigned(), 1u);
  EXPECT_TRUE(list_after.find("local_manageable")->as_bool());
  const std::vector<std::string> offered_by = ids_of(*list_after.find("available"), "source_id");
  EXPECT_NE(std::ranges::find(offered_by, sid), offered_by.end()) << added.body;

  struct Case {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string error;  // empty: a plain-text rejection of the body reader
  };
  const std::vector<Case> cases = {
      {"POST", "/api/plugin-sources", fmt::format(R"({{"url":"{}"}})", index_.official_url()), 400,
       "这是内置的官方源，已经在列表第一个了"},
      {"POST", "/api/plugin-sources", fmt::format(R"({{"name":"再来","url":"{}"}})", index_.url(sub_path)), 400,
       "这个订阅源已经加过了"},
      {"POST", "/api/plugin-sources", R"({"name":"无地址"})", 422, ""},
      {"DELETE", "/api/plugin-sources/official", "", 400, "官方源不能删；不想用可以把开关关掉"},
      {"DELETE", "/api/plugin-sources/src-0000000000", "", 400, "没有这个订阅源：src-0000000000"},
      {"POST", "/api/plugin-sources/src-0000000000/enabled", R"({"enabled":true})", 400,
       "没有这个订阅源：src-0000000000"},
      {"POST", "/api/plugin-sources/" + sid + "/enabled", R"({"enabled":"false"})", 422, ""},
      {"POST", "/api/plugin-sources/" + sid + "/enabled", "{}", 422, ""},
  };
  for (const Case& c : cases) {
    const Headers headers = c.method == "POST" ? Headers{{"content-type", "application/json"}} : Headers{};
    const ClientResponse res = send(c.method, c.target, c.body, headers);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target << " " << c.body << " " << res.body;
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(res), c.error) << c.target << " " << c.body;
    }
  }

  const ClientResponse off = post_json("/api/plugin-sources/" + sid + "/enabled", "[false]");
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_FALSE(parsed(off).find("sources")->as_array().at(1).find("enabled")->as_bool());
  const ClientResponse removed = send("DELETE", "/api/plugin-sources/" + sid);
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(ids_of(*parsed(removed).find("sources")), (std::vector<std::string>{"official"}));
  EXPECT_EQ(index_.http().count(sub_path), 1u);
}

TEST_F(PluginSourcesApiTest, LocalFoldersAreAddedAndForgottenWithoutFetching) {
  list();
  const fs::path folder = dir_ / "work";
  put(folder / "mine" / "plugin.json", manifest("mine", "Mine", "0.1.0"));
  const std::string path_json = j::to_compact(j::Value(fs::canonical(folder).string()));
  const ClientResponse added = post_json("/api/plugin-sources/add-local", fmt::format(R"({{"path":{}}})", path_json));
  ASSERT_EQ(added.status, 200) << added.body;
  const j::Value answer = parsed(added);
  EXPECT_EQ(j::to_compact(*answer.find("local_dirs")), "[" + path_json + "]");
  const j::Value& mine = answer.find("available")->as_array().at(0);
  EXPECT_EQ(mine.find("source_id")->as_string(), "local");
  EXPECT_EQ(mine.find("local_path")->as_string(), (fs::canonical(folder) / "mine").string());
  EXPECT_TRUE(mine.find("icon_url")->is_null());

  struct Case {
    std::string target;
    std::string body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/api/plugin-sources/add-local", R"({"path":"  "})", 400, "请填文件夹路径"},
      {"/api/plugin-sources/add-local", fmt::format(R"({{"path":{}}})", path_json), 400, "已经在扫这个文件夹了"},
      {"/api/plugin-sources/forget-local", R"({"path":"/nowhere"})", 400, "没有在扫这个文件夹：/nowhere"},
      {"/api/plugin-sources/forget-local", R"({"folder":"/nowhere"})", 422, ""},
  };
  for (const Case& c : cases) {
    const ClientResponse res = post_json(c.target, c.body);
    EXPECT_EQ(res.status, c.status) << c.target << " " << c.body << " " << res.body;
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(res), c.error) << c.body;
    }
  }

  const ClientResponse forgotten =
      post_json("/api/plugin-sources/forget-local", fmt::format(R"({{"path":{}}})", path_json));
  ASSERT_EQ(forgotten.status, 200) << forgotten.body;
  EXPECT_TRUE(parsed(forgotten).find("local_dirs")->as_array().empty());
  EXPECT_EQ(ids_of(*parsed(forgotten).find("available")).size(), 5u) << "the official index's entries remain";
  EXPECT_EQ(official_fetches(), 1u) << "folder changes fetch nothing";
}

// Every file and folder below `root` with its size, modification time and
// mode: what a writer into the folder would change.
std::map<std::string, std::string> tree_state(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    out[fs::relative(e.path(), root).string()] =
        fmt::format("{} {}.{} {:o}", st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_mode);
  }
  return out;
}

// The bundled folder is offered read-only under "随附插件" and its plug-in
// installs through the ordinary plan; nothing is written into the folder
// and it never enters the local folder list.
TEST_F(PluginSourcesApiTest, TheBundledFolderIsOfferedReadOnlyAndInstallsThroughThePlan) {
  namespace registry = vexa::plugins::registry;
  const fs::path bundled = fs::canonical(VEXA_TEST_BUNDLED_DIR);
  vexa::testing::ScopedEnv env{registry::kBundledFolderVariable.data(), bundled.c_str()};
  const auto before = tree_state(bundled);
  const j::Value first = list();
  EXPECT_EQ(first.find("bundled_dir")->as_string(), bundled.string());
  const j::Value* offered = nullptr;
  for (const j::Value& e : first.find("available")->as_array()) {
    if (e.find("id")->as_string() == "test-driver") offered = &e;
  }
  ASSERT_NE(offered, nullptr) << j::to_compact(first);
  EXPECT_EQ(offered->find("source_id")->as_string(), "bundled");
  EXPECT_EQ(offered->find("source_name")->as_string(), "随附插件");
  const std::string path = offered->find("local_path")->as_string();
  EXPECT_EQ(path, (bundled / "test-driver").string());

  const std::string bundled_json = j::to_compact(j::Value(bundled.string()));
  const std::string inside_json = j::to_compact(j::Value(path));
  struct Case {
    std::string target;
    std::string body;
    std::string error;
  };
  const Case refusals[] = {
      {"/api/plugin-sources/forget-local", fmt::format(R"({{"path":{}}})", bundled_json),
       std::string(registry::kBundledForgetMessage)},
      {"/api/plugin-sources/forget-local", fmt::format(R"({{"path":{}}})", inside_json),
       std::string(registry::kBundledForgetMessage)},
      {"/api/plugin-sources/add-local", fmt::format(R"({{"path":{}}})", bundled_json),
       std::string(registry::kBundledAddMessage)},
  };
  for (const Case& c : refusals) {
    const ClientResponse res = post_json(c.target, c.body);
    EXPECT_EQ(res.status, 400) << c.target << " " << res.body;
    EXPECT_EQ(error_of(res), c.error) << c.target << " " << c.body;
  }

  const ClientResponse planned =
      post_json("/api/plugins/plan", fmt::format(R"({{"action":"install","path":{}}})", inside_json));
  ASSERT_EQ(planned.status, 200) << planned.body;
  const std::string plan = parsed(planned).find("plan_id")->as_string();
  const ClientResponse applied = post_json("/api/plugins/apply", fmt::format(R"({{"plan_id":"{}"}})", plan));
  ASSERT_EQ(applied.status, 200) << applied.body;
  const j::Value card = parsed(send("GET", "/api/plugins/test-driver"));
  EXPECT_EQ(card.find("plugin")->find("source")->as_string(), path);

  const j::Value after = list();
  const std::vector<std::string> still = ids_of(*after.find("available"));
  EXPECT_EQ(std::ranges::count(still, "test-driver"), 0) << "installed at the bundled version";
  EXPECT_TRUE(after.find("local_dirs")->as_array().empty()) << "installing from it remembers no local folder";
  EXPECT_FALSE(fs::exists(plugins() / ".local-sources.json"));
  EXPECT_EQ(tree_state(bundled), before) << "nothing was written into the bundled folder";
}

// Remote callers may look, never edit; the body is read first.
TEST_F(PluginSourcesApiTest, RemoteCallersCannotEdit) {
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    std::string content_type;
    int status;
  };
  const std::string folder = j::to_compact(j::Value(dir_.string()));
  const std::vector<Case> cases = {
      {"POST", "/api/plugin-sources", R"({"url":"https://example.com/index.json"})", "application/json", 403},
      {"DELETE", "/api/plugin-sources/official", "", "", 403},
      {"POST", "/api/plugin-sources/official/enabled", R"({"enabled":false})", "application/json", 403},
      {"POST", "/api/plugin-sources/add-local", fmt::format(R"({{"path":{}}})", folder), "application/json", 403},
      {"POST", "/api/plugin-sources/forget-local", R"({"path":"/x"})", "application/json", 403},
      {"POST", "/api/plugin-sources/official/enabled", R"({"enabled":false})", "text/plain", 415},
      {"POST", "/api/plugin-sources", R"({"url":"https://example.com/index.json"})", "text/plain", 415},
  };
  for (const Case& c : cases) {
    Headers headers = remote();
    if (!c.content_type.empty()) headers.emplace_back("content-type", c.content_type);
    const ClientResponse res = send(c.method, c.target, c.body, headers);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target << " " << res.body;
    if (c.status == 403) {
      EXPECT_EQ(error_of(res), api::kPluginManage) << c.target;
    }
  }
  const j::Value now = list();
  EXPECT_EQ(ids_of(*now.find("sources")), (std::vector<std::string>{"official"}));
  EXPECT_TRUE(now.find("sources")->as_array().at(0).find("enabled")->as_bool());
  EXPECT_TRUE(now.find("local_dirs")->as_array().empty());
}

}  // namespace
}  // namespace vexa::server::api
