#include "vexa-server/src/push/targets.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/tests/test_support.hpp"

namespace vexa::server::push {
namespace {

constexpr std::string_view kNoAddress = "请填对方的地址，比如 192.168.1.20";
constexpr std::string_view kBadScheme = "地址只能是 http 或 https";
constexpr std::string_view kNoPath = "地址只要「主机:端口」，不要带路径或账号";

TEST(TargetUrlTest, TypedAddressesNormalise) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"192.168.1.20", "http://192.168.1.20:8620"},
      {"  box:9000  ", "http://box:9000"},
      {"https://box", "https://box:443"},
      {"HTTPS://Box.Plant.Local", "https://Box.Plant.Local:443"},
      {"http://box:8620/", "http://box:8620"},
      {"http://box:8620/mcp", "http://box:8620"},
      {"box/mcp//", "http://box:8620"},
      {"box//mcp", "http://box:8620"},
      {"[fe80::1]", "http://[fe80::1]:8620"},
      {"[fe80::1]:9000", "http://[fe80::1]:9000"},
      {"https://[::1]", "https://[::1]:443"},
  };
  for (const auto& [typed, stored] : cases) {
    const auto got = normalize_target_url(typed);
    ASSERT_TRUE(got.has_value()) << typed << ": " << got.error().message();
    EXPECT_EQ(*got, stored) << typed;
  }
}

TEST(TargetUrlTest, OtherAddressesAreRefusedWithTheirMessage) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", kNoAddress},       {"   ", kNoAddress},       {"/", kNoAddress},           {"/mcp", kNoAddress},
      {"//mcp/", kNoAddress}, {"ftp://box", kBadScheme}, {"://box", kBadScheme},      {"user@box", kNoPath},
      {"box?x=1", kNoPath},   {"box#top", kNoPath},      {"http://box/api", kNoPath}, {"box/MCP", kNoPath},
  };
  for (const auto& [typed, message] : cases) {
    const auto got = normalize_target_url(typed);
    ASSERT_FALSE(got.has_value()) << typed << " gave " << *got;
    EXPECT_EQ(got.error().message(), message) << typed;
    EXPECT_EQ(got.error().kind(), core::ErrorKind::kInvalid);
  }
}

class FindTargetTest : public vexa::testing::TempDirTest {
 protected:
  void store(std::vector<Target> targets) {
    const auto lock = lock_push_files();
    ASSERT_TRUE(save_targets(dir_, TargetsFile{std::move(targets)}));
  }
  std::string found(std::string_view text) {
    const auto t = find_target(dir_, text);
    return t ? t->id : "(none)";
  }
};

Target target(std::string id, std::string name, std::string url) {
  return Target{std::move(id), std::move(name), std::move(url), "B5LC6YNE4GSA8ZUF", "", std::nullopt};
}

TEST_F(FindTargetTest, FindsByIdNameAddressOrAnUnambiguousPart) {
  store({target("0000000a", "Line 1", "http://192.168.1.21:8620"),
         target("0000000b", "Packing", "http://192.168.1.32:8620"),
         target("0000000c", "Office", "https://office.example:9443")});
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0000000b", "0000000b"},
      {"  line 1 ", "0000000a"},
      {"PACKING", "0000000b"},
      {"192.168.1.32", "0000000b"},  // the normalised address
      {"https://office.example:9443/", "0000000c"},
      {".21", "0000000a"},  // the end of one host
      {"example", "0000000c"},
      {"9443", "0000000c"},  // one port
      {"8620", "(none)"},    // two targets on that port
      {"192.168.1", "(none)"},
      {"", "(none)"},  // several stored
      {"nothing", "(none)"},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(found(text), id) << "'" << text << "'";
}

TEST_F(FindTargetTest, TheEmptyTextFindsTheOnlyTarget) {
  EXPECT_EQ(found(""), "(none)");
  store({target("0000000a", "Line 1", "http://192.168.1.21:8620")});
  EXPECT_EQ(found(""), "0000000a");
}

TEST(TargetViewTest, ShowsTheKeyTailOnly) {
  Target t = target("0000000a", "Line 1", "http://h:8620");
  t.key = "b5lc-6yne-4gsa-8zuf";
  t.added_at = "2026-01-02 03:04:05";
  std::string text;
  core::json::TextWriter(text).value(target_view(t));
  EXPECT_EQ(text, R"({"added_at":"2026-01-02 03:04:05","id":"0000000a","key_tail":"8ZUF","last":null,"name":"Line 1",)"
                  R"("url":"http://h:8620"})");

  t.key = "ab";
  t.last = core::json::Value(core::json::Object());
  const StoredTarget stored(t);
  EXPECT_EQ(stored.name(), "Line 1");
  EXPECT_EQ(stored.url(), "http://h:8620");
  const core::json::Value view = stored.view();
  EXPECT_EQ(view.find("key_tail")->as_string(), "AB");
  EXPECT_EQ(view.find("last")->kind(), core::json::Kind::kObject);
}

}  // namespace
}  // namespace vexa::server::push
