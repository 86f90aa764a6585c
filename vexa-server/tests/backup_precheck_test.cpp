#include "vexa-server/src/backup/precheck.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/json_reader.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/backup/name_changes.hpp"
#include "vexa-server/tests/backup_fixture.hpp"
#include "vexa-server/tests/tags_fixture.hpp"

namespace vexa::server::backup {
namespace {

using project::testing::write_file;
using server::testing::item;
using server::testing::ZipItem;

std::string tags_text(const std::vector<std::string>& names, std::string channel = "") {
  std::vector<model::TagDef> table;
  for (const std::string& n : names) {
    model::TagDef t = server::testing::tag(n);
    t.channel_id = channel;
    table.push_back(std::move(t));
  }
  return model::TagDef::write_pretty_list(table);
}

std::string screen_text(const std::string& id) { return model::screen_file_text(project::testing::screen(id)); }

std::vector<ZipItem> items_of(const ProjectFileSet& files) {
  std::vector<ZipItem> out;
  for (const auto& [name, bytes] : files) out.push_back(item("project/" + name, bytes));
  return out;
}

// A package of `files` whose manifest `edit` may change, with `extra`
// entries after the project files.
std::string package(const ProjectFileSet& files, void (*edit)(PackageManifest&) = nullptr,
                    std::vector<ZipItem> extra = {}) {
  std::vector<ZipItem> items = items_of(files);
  PackageManifest m = server::testing::manifest_listing(items);
  if (edit) edit(m);
  items.insert(items.begin(), server::testing::manifest_item(m));
  items.insert(items.end(), extra.begin(), extra.end());
  return server::testing::build_zip(items);
}

class PrecheckTest : public project::testing::StoreTest {
 protected:
  PrecheckTest() : store_([this] { return now_; }) {}

  void put_project(const ProjectFileSet& files) {
    for (const auto& [name, bytes] : files) write_file(project() / name, bytes);
  }

  core::Result<PrecheckReport> upload(std::string bytes, bool keep_comm = false) {
    return precheck_upload(dir_, std::move(bytes), "上传的 p.vexa.zip", keep_comm, store_);
  }

  const ProjectChange& row(const PrecheckReport& r, std::string_view key) {
    for (const ProjectChange& c : r.changes) {
      if (c.key == key) return c;
    }
    ADD_FAILURE() << key;
    return r.changes.front();
  }

  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  PrecheckStore store_;
};

TEST(NameChangesTest, ListsDistinctNamesInByteOrderCutAtThirty) {
  EXPECT_EQ(name_changes(std::vector<std::string>{"a", "b"}, std::vector<std::string>{"b", "a"}), NameChanges{});
  const NameChanges twice = name_changes(std::vector<std::string>{"x", "x"}, std::vector<std::string>{"y", "y"});
  EXPECT_EQ(twice, (NameChanges{{"y"}, {"x"}}));
  std::vector<std::string> many;
  for (int i = 0; i < 45; ++i) many.push_back(fmt::format("a{:02}", i));
  many.push_back("Z1");
  const NameChanges cut = name_changes(std::vector<std::string>{}, many);
  ASSERT_EQ(cut.added.size(), kMaxListedNames);
  EXPECT_EQ(cut.added.front(), "Z1") << "byte order: upper case first";
  EXPECT_EQ(cut.added.back(), "a28");
}

TEST(PrecheckTokenTest, TwentyFourHexDigitsAndNeverTheSame) {
  const std::string a = new_precheck_token();
  const std::string b = new_precheck_token();
  EXPECT_NE(a, b);
  for (const std::string& t : {a, b}) {
    ASSERT_EQ(t.size(), 24u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
  }
}

TEST_F(PrecheckTest, StoreForgetsAtSixHundredSecondsAndEvictsTheOldestBeyondItsBound) {
  store_.put("old", ImportPrecheck{});
  now_ += std::chrono::seconds(599);
  store_.put("young", ImportPrecheck{});
  now_ += std::chrono::seconds(1);
  EXPECT_FALSE(store_.take("old")) << "600 s old";
  EXPECT_TRUE(store_.take("young"));
  EXPECT_FALSE(store_.take("young")) << "spent";

  for (int i = 0; i < 9; ++i) store_.put(fmt::format("t{}", i), ImportPrecheck{});
  EXPECT_EQ(store_.size(), kMaxPrechecks);
  EXPECT_FALSE(store_.take("t0")) << "the oldest went first";
  EXPECT_TRUE(store_.take("t8"));

  PrecheckStore small([this] { return now_; }, kMaxPrechecks, 1000);
  ImportPrecheck big;
  big.files["tags.json"] = std::string(300, ' ');
  for (int i = 0; i < 4; ++i) small.put(fmt::format("big{}", i), big);
  EXPECT_EQ(small.size(), 3u);
  EXPECT_FALSE(small.take("big0")) << "the bytes bound evicts the oldest";
  EXPECT_TRUE(small.take("big3"));
}

TEST_F(PrecheckTest, TheServersOwnProjectIsUnchanged) {
  const ProjectFileSet files{{"tags.json", tags_text({"T1"})},
                             {"screens/main/screen.json", screen_text("main")},
                             {"collect.json", R"({"mode":"zentra","zentra_url":"http://gw:8080"})"}};
  put_project(files);
  auto r = upload(package(files));
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_TRUE(r->unchanged);
  EXPECT_FALSE(r->collect_changed);
  EXPECT_TRUE(r->warnings.empty());
  ASSERT_EQ(r->changes.size(), 6u);
  for (const ProjectChange& c : r->changes) {
    EXPECT_TRUE(c.added.empty() && c.removed.empty()) << c.key;
    EXPECT_EQ(c.before, c.after) << c.key;
  }
  EXPECT_EQ(r->kind_label, "手动");
  auto stored = store_.take(r->token);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->files, files);
  EXPECT_EQ(stored->source, "上传的 p.vexa.zip");
  EXPECT_EQ(stored->data_dir, dir_);
}

TEST_F(PrecheckTest, FortyFiveNewScreensListTheThirtySmallest) {
  put_project({{"tags.json", tags_text({"T1"})}, {"screens/zz/screen.json", screen_text("zz")}});
  ProjectFileSet files{{"tags.json", tags_text({"T1", "T2"})}};
  for (int i = 0; i < 45; ++i) {
    const std::string id = fmt::format("s{:02}", i);
    files["screens/" + id + "/screen.json"] = screen_text(id);
  }
  auto r = upload(package(files));
  ASSERT_TRUE(r) << r.error().full();
  const ProjectChange& screens = row(*r, "screens");
  EXPECT_EQ(screens.label, "画面");
  EXPECT_EQ(screens.before, 1u);
  EXPECT_EQ(screens.after, 45u);
  ASSERT_EQ(screens.added.size(), 30u);
  EXPECT_EQ(screens.added.front(), "s00");
  EXPECT_EQ(screens.added.back(), "s29");
  EXPECT_EQ(screens.removed, std::vector<std::string>{"zz"});
  EXPECT_EQ(row(*r, "tags").added, std::vector<std::string>{"T2"});
  EXPECT_FALSE(r->unchanged);
}

TEST_F(PrecheckTest, CommunicationSettingsCompareModeAddressAndInterval) {
  const std::string zentra = R"({"mode":"zentra","zentra_url":"http://user:pw@gw:8080","poll_interval_ms":1000})";
  const std::string zentra_channel =
      R"({"mode":"zentra","zentra_url":"http://user:pw@gw:8080","poll_interval_ms":1000,)"
      R"("channels":[{"id":"line-a","name":"A","kind":"sim","enabled":false}]})";
  put_project({{"tags.json", tags_text({"T1"})}, {"collect.json", zentra}});

  auto none = upload(package({{"tags.json", tags_text({"T1"})}}));
  ASSERT_TRUE(none) << none.error().full();
  EXPECT_EQ(none->collect_after, collect::CommSettings{});
  EXPECT_TRUE(none->collect_changed);

  auto channels_only = upload(package({{"tags.json", tags_text({"T1"})}, {"collect.json", zentra_channel}}));
  ASSERT_TRUE(channels_only) << channels_only.error().full();
  EXPECT_FALSE(channels_only->collect_changed);
  EXPECT_FALSE(channels_only->unchanged);

  const std::string json = precheck_report_json(*channels_only);
  EXPECT_NE(json.find(R"("collect_before":{"mode":"zentra","zentra_url":"http://user:***@gw:8080",)"
                      R"("poll_interval_ms":1000},"collect_after":{"mode":"zentra",)"
                      R"("zentra_url":"http://user:***@gw:8080")"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("pw@"), std::string::npos) << "the password never reaches the report";
}

// A package exported to another machine carries its gateway passwords as
// "***": the stored one comes back for the same user and address, any other
// loses its password (with a warning), and "***" is never kept to be written.
TEST_F(PrecheckTest, MaskedGatewayPasswordsAreSettledBeforeTheReport) {
  const std::string stored =
      R"({"mode":"zentra","zentra_url":"http://opr:secret@gw:8080","poll_interval_ms":1000,)"
      R"("channels":[{"id":"line-a","name":"A","kind":"sim","enabled":false,"params":{"url":"http://opr:chan@10.0.0.5/api"}}]})";
  const auto collect_with = [](std::string_view gateway, std::string_view channel_url) {
    return fmt::format(R"({{"mode":"zentra","zentra_url":"{}","poll_interval_ms":1000,)"
                       R"("channels":[{{"id":"line-a","name":"A","kind":"sim","enabled":false,)"
                       R"("params":{{"url":"{}"}}}}]}})",
                       gateway, channel_url);
  };
  struct Case {
    const char* name;
    bool local_collect;
    std::string package_collect;
    std::string written_gateway;
    std::string written_channel;
    std::size_t dropped;  // addresses whose password is to be entered again
    bool collect_changed;
  } cases[] = {
      {"the same user and address", true, collect_with("http://opr:***@gw:8080", "http://opr:***@10.0.0.5/api"),
       "http://opr:secret@gw:8080", "http://opr:chan@10.0.0.5/api", 0, false},
      {"another gateway", true, collect_with("http://opr:***@gw2:8080", "http://opr:***@10.0.0.5/api"),
       "http://opr@gw2:8080", "http://opr:chan@10.0.0.5/api", 1, true},
      {"another user", true, collect_with("http://ops:***@gw:8080", "http://ops:***@10.0.0.5/api"),
       "http://ops@gw:8080", "http://ops@10.0.0.5/api", 2, true},
      {"no local collect.json", false, collect_with("http://opr:***@gw:8080", "http://opr:***@10.0.0.5/api"),
       "http://opr@gw:8080", "http://opr@10.0.0.5/api", 2, true},
      {"only the gateway password changed", true,
       collect_with("http://opr:other@gw:8080", "http://opr:***@10.0.0.5/api"), "http://opr:other@gw:8080",
       "http://opr:chan@10.0.0.5/api", 0, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(project() / "collect.json");
    put_project({{"tags.json", tags_text({"T1"})}});
    if (c.local_collect) put_project({{"collect.json", stored}});
    auto r = upload(package({{"tags.json", tags_text({"T2"})}, {"collect.json", c.package_collect}}));
    ASSERT_TRUE(r) << c.name << ": " << r.error().full();
    const auto warned = std::ranges::find_if(
        r->warnings, [](const std::string& w) { return w.find("口令是隐去的") != std::string::npos; });
    if (c.dropped == 0) {
      EXPECT_EQ(warned, r->warnings.end()) << c.name;
    } else {
      ASSERT_NE(warned, r->warnings.end()) << c.name;
      EXPECT_NE(warned->find(fmt::format("有 {} 个网关地址", c.dropped)), std::string::npos) << *warned;
    }
    if (c.local_collect) {
      EXPECT_EQ(r->collect_changed, c.collect_changed) << c.name;
    }
    auto record = store_.take(r->token);
    ASSERT_TRUE(record) << c.name;
    const std::string& written = record->files.at("collect.json");
    EXPECT_EQ(written.find("***"), std::string::npos) << c.name << ": " << written;
    auto config = model::read_collect_config(written);
    ASSERT_TRUE(config) << c.name;
    EXPECT_EQ(config->zentra_url, c.written_gateway) << c.name;
    EXPECT_EQ(config->channels.at(0).params.find("url")->as_string(), c.written_channel) << c.name;
  }
}

TEST_F(PrecheckTest, TheReportKeepsItsKeyOrder) {
  put_project({{"tags.json", tags_text({"T1"})}});
  auto r = upload(package({{"tags.json", tags_text({"T1"})}}));
  ASSERT_TRUE(r) << r.error().full();
  const std::string json = precheck_report_json(*r);
  std::vector<std::string> keys;
  auto doc = core::json::parse_content(json);
  ASSERT_TRUE(doc) << json;
  for (const auto& member : doc->as_object()) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "source", "created_at", "app_version", "kind_label",
                                            "includes_data", "warnings", "changes", "collect_before", "collect_after",
                                            "collect_changed", "unchanged"}));
  EXPECT_NE(json.find(R"({"key":"tags","label":"点表变量","before":1,"after":1,"added":[],"removed":[]})"),
            std::string::npos)
      << json;
}

TEST_F(PrecheckTest, WarningsComeInTheirOrder) {
  put_project({{"tags.json", "not json"}});
  auto edit = [](PackageManifest& m) {
    m.app_version = "v0.2.0";
    m.includes_data = true;
  };
  auto r = upload(package({{"tags.json", tags_text({"T1"})}}, edit,
                          {item("agent-model.json", "{}"), item("data/alarms.sqlite", "x")}));
  ASSERT_TRUE(r) << r.error().full();
  ASSERT_EQ(r->warnings.size(), 4u);
  EXPECT_TRUE(r->warnings[0].starts_with("当前工程：点表 tags.json 解析失败：")) << r->warnings[0];
  EXPECT_EQ(r->warnings[1], "包里有 1 个文件不属于工程配置，已忽略（如 agent-model.json）");
  EXPECT_EQ(r->warnings[2], "包里带了历史库和报警库，这次只还原工程配置，数据库不导入");
  EXPECT_EQ(r->warnings[3], "工程包由 v0.2.0 版生成，当前程序是 0.2.0 版");
  EXPECT_EQ(row(*r, "tags").before, 0u) << "a broken current file counts empty";
  EXPECT_EQ(row(*r, "tags").added, std::vector<std::string>{"T1"});
}

TEST_F(PrecheckTest, KeepingTheLocalSettingsNamesTheMissingChannels) {
  const std::string local = R"({"mode":"sim","channels":[{"id":"known","name":"K","kind":"sim"}]})";
  put_project({{"tags.json", tags_text({"T1"})}, {"collect.json", local}});
  std::vector<model::TagDef> table;
  const char* channels[] = {"ch-g", "ch-b", "ch-f", "ch-a", "ch-e", "ch-c", "ch-d"};
  for (int i = 0; i < 12; ++i) {
    model::TagDef t = server::testing::tag(fmt::format("T{}", i));
    t.channel_id = channels[i % 7];
    table.push_back(std::move(t));
  }
  for (const char* passed : {"", "default_sim", "known"}) {
    model::TagDef t = server::testing::tag(fmt::format("P{}", table.size()));
    t.channel_id = passed;
    table.push_back(std::move(t));
  }
  const ProjectFileSet files{{"tags.json", model::TagDef::write_pretty_list(table)},
                             {"collect.json", R"({"mode":"zentra","zentra_url":"http://other"})"}};

  auto r = upload(package(files), true);
  ASSERT_TRUE(r) << r.error().full();
  ASSERT_GE(r->warnings.size(), 2u);
  EXPECT_EQ(r->warnings[0], "保留了本机的通信设置（通道、ZENTRA 地址、采集周期），没用包里的");
  EXPECT_EQ(r->warnings[1],
            "有 12 个变量用的通道（ch-a、ch-b、ch-c、ch-d、ch-e）本机没有，下发后这些变量会退回默认通道；"
            "要么在本机先建好同名通道，要么不保留本机通信设置");
  EXPECT_EQ(r->collect_after, r->collect_before);
  EXPECT_EQ(store_.take(r->token)->files.at("collect.json"), local);

  auto without = upload(package(files), false);
  ASSERT_TRUE(without) << without.error().full();
  EXPECT_TRUE(without->warnings.empty()) << "no channel check without keeping the local settings";
}

TEST_F(PrecheckTest, RefusedPackagesStoreNothing) {
  put_project({{"tags.json", tags_text({"T1"})}});
  struct Case {
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"PK not a zip", "不是有效的 zip 工程包"},
      {package({{"oee.json", "{}"}}), "工程包里没有画面也没有点表，看起来是空工程，拒绝导入"},
      {package({{"tags.json", "[{"}}), "点表 tags.json 解析失败："},
  };
  for (const Case& c : cases) {
    auto r = upload(c.bytes);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind(), core::ErrorKind::kInvalid);
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().full();
  }
  EXPECT_EQ(store_.size(), 0u);
}

TEST_F(PrecheckTest, ASnapshotFileGivesTheUploadsReport) {
  put_project({{"tags.json", tags_text({"T1"})}});
  const std::string bytes = package({{"tags.json", tags_text({"T1", "T2"})}});
  write_file(dir_ / "stored.vexa.zip", bytes);
  const int fd = ::open((dir_ / "stored.vexa.zip").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto from_file = precheck_snapshot(dir_, PackageFile{fd}, "备份 x", EmptyProject::kRefused, store_);
  ::close(fd);
  auto uploaded = upload(bytes);
  ASSERT_TRUE(from_file && uploaded);
  EXPECT_EQ(from_file->source, "备份 x");
  EXPECT_EQ(from_file->changes, uploaded->changes);
  EXPECT_EQ(from_file->warnings, uploaded->warnings);
}

}  // namespace
}  // namespace vexa::server::backup
