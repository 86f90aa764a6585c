#include "vexa-server/src/push/settings.hpp"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-server/src/push/receive_key.hpp"

namespace vexa::server::push {
namespace {

namespace fs = std::filesystem;

using PushSettingsTest = vexa::testing::TempDirTest;

void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(ReceiveKeyTest, TypedKeysNormaliseAndShowInGroups) {
  EXPECT_EQ(normalize_key("b5lc-6yne 4gsa-8zuf"), "B5LC6YNE4GSA8ZUF");
  EXPECT_TRUE(is_valid_key("b5lc-6yne 4gsa-8zuf"));
  EXPECT_EQ(format_receive_key(normalize_key("b5lc-6yne 4gsa-8zuf")), "B5LC-6YNE-4GSA-8ZUF");
  // Letters outside the alphabet stay; non-ASCII characters go.
  EXPECT_EQ(normalize_key("io01·ä"), "IO01");
  EXPECT_FALSE(is_valid_key("B5LC-6YNE-4GSA-8ZU"));
  EXPECT_EQ(format_receive_key(""), "");
  EXPECT_EQ(format_receive_key("ABCDEF"), "ABCD-EF");
}

TEST(ReceiveKeyTest, GeneratedKeysUseTheAlphabetOnly) {
  std::string seen;
  for (int i = 0; i < 200; ++i) {
    const std::string key = generate_receive_key();
    ASSERT_EQ(key.size(), kKeyLength);
    ASSERT_EQ(key.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos) << key;
    seen += key;
  }
  // 3,200 characters drawn evenly from 32 use every one of them.
  for (char c : std::string_view("ABCDEFGHJKLMNPQRSTUVWXYZ23456789")) EXPECT_NE(seen.find(c), std::string::npos) << c;
  EXPECT_NE(generate_receive_key(), generate_receive_key());
}

TEST_F(PushSettingsTest, SwitchingOnMakesAKeyOnAFreshInstallAndKeepsAValidOne) {
  const fs::path data = dir_ / "fresh" / "data";
  auto on = set_receive_enabled(data, true);
  ASSERT_TRUE(on.has_value()) << on.error().full();
  EXPECT_TRUE(on->enabled);
  EXPECT_TRUE(is_valid_key(on->key));
  EXPECT_FALSE(on->key_created_at.empty());
  EXPECT_EQ(load_receive_settings(data), *on);

  auto off = set_receive_enabled(data, false);
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(off->key, on->key);
  EXPECT_EQ(set_receive_enabled(data, true)->key, on->key);

  // A stored key in another written form that normalises to 16 stays as stored.
  write(data / kReceiveFile, R"({"key": "b5lc-6yne-4gsa-8zuf", "key_created_at": "then"})");
  auto kept = set_receive_enabled(data, true);
  EXPECT_EQ(kept->key, "b5lc-6yne-4gsa-8zuf");
  EXPECT_EQ(kept->key_created_at, "then");

  write(data / kReceiveFile, R"({"key": "B5LC-6YNE-4GSA-8ZU", "key_created_at": "then"})");
  auto replaced = set_receive_enabled(data, true);
  EXPECT_TRUE(is_valid_key(replaced->key));
  EXPECT_NE(replaced->key_created_at, "then");
}

TEST_F(PushSettingsTest, RotatingReplacesTheKeyWhetherOnOrOff) {
  auto first = rotate_receive_key(dir_);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->enabled);
  auto second = rotate_receive_key(dir_);
  EXPECT_NE(second->key, first->key);
  EXPECT_EQ(load_receive_settings(dir_).key, second->key);
}

TEST_F(PushSettingsTest, BothFilesAreOwnerOnly) {
  ASSERT_TRUE(set_receive_enabled(dir_, true).has_value());
  const auto lock = lock_push_files();
  ASSERT_TRUE(save_targets(dir_, TargetsFile{{Target{"0a1b2c3d", "a", "http://a:8620", "K", "", std::nullopt}}}));
  EXPECT_EQ(mode_of(dir_ / kReceiveFile), 0600u);
  EXPECT_EQ(mode_of(dir_ / kTargetsFile), 0600u);
}

TEST_F(PushSettingsTest, SavesFailWithTheFileNamed) {
  write(dir_ / "file", "x");
  const fs::path data = dir_ / "file" / "data";
  auto on = set_receive_enabled(data, true);
  ASSERT_FALSE(on.has_value());
  EXPECT_EQ(on.error().message(), "写入 " + (data / kReceiveFile).string() + " 失败");
  EXPECT_FALSE(on.error().causes().empty());
}

TEST_F(PushSettingsTest, BrokenFilesReadAsTheDefaults) {
  const std::string good_target = R"({"id": "0a1b2c3d", "name": "n", "url": "http://h:8620", "key": "K"})";
  const std::vector<std::string> broken_targets = {
      "",
      "not json",
      R"({"targets": [)" + good_target + R"(, {"id": "1", "name": "m", "url": "http://m:8620"}]})",
      R"({"targets": [], "targets": []})",
      R"({"targets": [{"id": "0a1b2c3d", "id": "x", "name": "n", "url": "u", "key": "K"}]})",
      R"({"targets": [{"id": 5, "name": "n", "url": "u", "key": "K"}]})",
      R"({"targets": []} x)",
      "{\"targets\": [{\"id\": \"a\", \"name\": \"\xff\", \"url\": \"u\", \"key\": \"K\"}]}",
  };
  for (const std::string& text : broken_targets) {
    write(dir_ / kTargetsFile, text);
    EXPECT_TRUE(load_targets(dir_).empty()) << text;
  }
  write(dir_ / kTargetsFile, R"({"other": 1, "targets": [)" + good_target + "]}");
  EXPECT_EQ(load_targets(dir_).size(), 1u);

  const std::vector<std::string> broken_receive = {
      R"({"enabled": true, "enabled": true, "key": "B5LC6YNE4GSA8ZUF"})",
      R"({"enabled": "yes", "key": "B5LC6YNE4GSA8ZUF"})",
      R"({"enabled": true, "key": "B5LC6YNE4GSA8ZUF", "events": [{"at": "t", "ip": "1.2.3.4", "action": "下发"}]})",
  };
  for (const std::string& text : broken_receive) {
    write(dir_ / kReceiveFile, text);
    EXPECT_EQ(load_receive_settings(dir_), ReceiveSettings{}) << text;
  }
}

TEST_F(PushSettingsTest, AMinimalTargetReadsAndIsWrittenBackInFull) {
  write(dir_ / kTargetsFile, R"({"targets": [{"key": "K", "url": "http://h:8620", "name": "n", "id": "0a1b2c3d"}]})");
  const std::vector<Target> targets = load_targets(dir_);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].added_at, "");
  EXPECT_FALSE(targets[0].last.has_value());
  const auto lock = lock_push_files();
  ASSERT_TRUE(save_targets(dir_, TargetsFile{targets}));
  EXPECT_EQ(read(dir_ / kTargetsFile), R"({
  "targets": [
    {
      "id": "0a1b2c3d",
      "name": "n",
      "url": "http://h:8620",
      "key": "K",
      "added_at": "",
      "last": null
    }
  ]
}
)");
}

TEST_F(PushSettingsTest, TheReceiveLogKeepsTheNewest30AndCutsLongTexts) {
  ASSERT_TRUE(set_receive_enabled(dir_, true).has_value());
  for (int i = 1; i <= 31; ++i) log_receive_event(dir_, "10.0.0.1", "", "试连", i % 2 == 0, std::to_string(i));
  ReceiveSettings settings = load_receive_settings(dir_);
  ASSERT_EQ(settings.events.size(), kReceiveLogEntries);
  EXPECT_EQ(settings.events.front().detail, "31");
  EXPECT_EQ(settings.events.back().detail, "2");
  EXPECT_TRUE(settings.enabled) << "the log leaves the rest as it was";

  std::string from;
  for (int i = 0; i < 70; ++i) from += "名";
  const std::string detail(250, 'd');
  log_receive_event(dir_, "::1", from, "下发", true, detail);
  settings = load_receive_settings(dir_);
  const ReceiveEvent& e = settings.events.front();
  EXPECT_EQ(e.from, std::string(core::first_chars(from, 60)));
  EXPECT_EQ(core::char_count(e.from), 60u);
  EXPECT_EQ(e.detail, detail.substr(0, 200));
  EXPECT_EQ(e.ip, "::1");
  EXPECT_EQ(e.action, "下发");
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.at.size(), std::string_view("2026-01-01 00:00:00").size());
}

ReceiveEvent verified_entry(int n) {
  return ReceiveEvent{"2026-01-01 08:00:00", "192.0.2.1", "", "试连", true, std::to_string(n), {}, {}, {}};
}

ReceiveEvent refusal_entry(std::string at, std::string ip, std::string detail) {
  return ReceiveEvent{std::move(at), std::move(ip), "", "下发", false, std::move(detail), 1, {}, {}};
}

std::vector<std::string> details(const ReceiveSettings& s, bool refusals) {
  std::vector<std::string> out;
  for (const ReceiveEvent& e : s.events) {
    if (e.refused.has_value() == refusals) out.push_back(e.detail);
  }
  return out;
}

TEST(ReceiveLogTest, RefusalsAreSummedPerAddressAndMinuteBesideTheVerifiedEntries) {
  ReceiveSettings s;
  for (int i = 1; i <= 30; ++i) add_receive_event(s, verified_entry(i));
  add_receive_event(s, refusal_entry("2026-01-01 08:00:01", "203.0.113.1", "a"));
  add_receive_event(s, refusal_entry("2026-01-01 08:00:59", "203.0.113.1", "b"));
  ASSERT_EQ(s.events.size(), 31u);
  EXPECT_EQ(s.events.front().refused, 2u);
  EXPECT_EQ(s.events.front().detail, "b") << "the summary shows the latest refusal";
  EXPECT_EQ(s.events.front().at, "2026-01-01 08:00:01");
  add_receive_event(s, refusal_entry("2026-01-01 08:01:00", "203.0.113.1", "next minute"));
  add_receive_event(s, refusal_entry("2026-01-01 08:01:00", "203.0.113.2", "other address"));
  EXPECT_EQ(details(s, true), (std::vector<std::string>{"other address", "next minute", "b"}));

  for (int m = 0; m < 20; ++m) add_receive_event(s, refusal_entry(fmt::format("2026-01-01 09:{:02}:00", m), "x", "r"));
  EXPECT_EQ(details(s, true).size(), kRefusalSummaries);
  EXPECT_EQ(s.events.front().at, "2026-01-01 09:19:00");
  std::vector<std::string> thirty;
  for (int i = 30; i >= 1; --i) thirty.push_back(std::to_string(i));
  EXPECT_EQ(details(s, false), thirty) << "refusals drop no verified entry";

  add_receive_event(s, verified_entry(31));
  EXPECT_EQ(s.events.front().detail, "31");
  EXPECT_EQ(details(s, false).size(), kReceiveLogEntries);
  EXPECT_EQ(details(s, false).back(), "2");
  EXPECT_EQ(details(s, true).size(), kRefusalSummaries);
}

}  // namespace
}  // namespace vexa::server::push
