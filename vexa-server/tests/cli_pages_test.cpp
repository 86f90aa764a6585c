#include "vexa-server/src/cli/pages.hpp"

#include <gtest/gtest.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/version.hpp"
#include "vexa-server/tests/cli_fixture.hpp"

namespace vexa::server::testing {
namespace {

// No server is needed: the pages only build addresses.
class CliPagesTest : public CliStubTest {
 protected:
  CliPagesTest() { server_ = "http://127.0.0.1:9000/mcp"; }
};

TEST_F(CliPagesTest, OpenFindsPagesByNamePathOrAlias) {
  const std::string base = "http://127.0.0.1:9000";
  struct Case {
    std::vector<std::string> words;
    std::string page;
    std::string url;
  };
  const std::vector<Case> cases = {
      {{"OVERVIEW"}, "总览", base + "/overview"},
      {{"Home"}, "总览", base + "/overview"},
      {{"总览"}, "总览", base + "/overview"},
      {{"\u3000tags "}, "点表", base + "/tags"},
      {{"tags", "extra"}, "点表", base + "/tags"},
      {{"ai", "助手"}, "AI 助手", base + "/ai"},
      {{"AI 助手"}, "AI 助手", base + "/ai"},
      {{"设备统计"}, "统计", base + "/oee"},
      {{"画面", "line-1"}, "画面", base + "/screens/line-1"},
      {{"screen", " a b/c "}, "画面", base + "/screens/a%20b%2Fc"},
      {{"监控", "泵"}, "画面", base + "/screens/%E6%B3%B5"},
      {{"screens", "  "}, "画面", base + "/screens/"},
      {{"screens"}, "画面", base + "/screens"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"open"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const CliOutcome r = vexa(args);
    EXPECT_EQ(r.code, 0) << c.url;
    EXPECT_EQ(r.out, R"({"ok":true,"page":")" + c.page + R"(","url":")" + c.url + "\"}\n");
    ASSERT_FALSE(launcher_->addresses().empty());
    EXPECT_EQ(launcher_->addresses().back(), c.url);
  }
}

TEST_F(CliPagesTest, OpenWithoutAPageListsThePages) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"open"}, {"open", "  "}}) {
    const CliOutcome r = vexa(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.starts_with(
        R"({"ok":true,"pages":[{"alias":["overview","home"],"name":"总览","path":"/overview"},{"alias":["screens","screen","监控"],)"))
        << r.out;
    EXPECT_TRUE(r.out.ends_with(R"({"alias":["ai","助手"],"name":"AI 助手","path":"/ai"}]})"
                                "\n"))
        << r.out;
  }
  EXPECT_TRUE(launcher_->addresses().empty());
}

TEST_F(CliPagesTest, AnUnknownPageIsAUsageError) {
  for (const std::string& page : {std::string("/overview"), std::string("Foo")}) {
    const CliOutcome r = vexa({"open", page});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "没有叫「" + core::unicode_lower(page) +
                         "」的页面；能开的有：总览、画面、点表、报警、历史、统计、插件、设置、AI 助手\n");
  }
  EXPECT_TRUE(launcher_->addresses().empty());
}

TEST_F(CliPagesTest, AFailedOpenerIsReported) {
  struct Case {
    core::Result<std::optional<int>> answer;
    std::string out;
    int code;
  };
  const std::vector<Case> cases = {
      {core::fail(core::Error::from_errno(ENOENT)),
       R"x({"error":"打开浏览器失败：No such file or directory (os error 2)","ok":false,"page":"点表","url":"http://127.0.0.1:9000/tags"})x",
       1},
      {std::optional<int>{4},
       R"x({"error":"打开浏览器失败（退出码 exit code: 4）","ok":false,"page":"点表","url":"http://127.0.0.1:9000/tags"})x",
       1},
      {std::optional<int>{}, R"({"ok":true,"page":"点表","url":"http://127.0.0.1:9000/tags"})", 0},
  };
  for (const Case& c : cases) {
    launcher_->set_address_answer(c.answer);
    const CliOutcome r = vexa({"open", "tags"});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out + "\n");
  }
}

TEST_F(CliPagesTest, VersionNamesTheClientAndTheAddressWithoutAskingTheServer) {
  server_.clear();
  for (const char* word : {"version", "--version", "-V"}) {
    const CliOutcome r = vexa({word});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string(R"({"cli_version":")") + core::kVersion +
                         R"(","ok":true,"server":"http://127.0.0.1:8620"})"
                         "\n");
  }
  env_server_ = "plant:9";
  EXPECT_EQ(vexa({"version"}).out, std::string(R"({"cli_version":")") + core::kVersion +
                                       R"(","ok":true,"server":"http://plant:9"})"
                                       "\n");
  EXPECT_EQ(stub_.requests().size(), 0u);
}

TEST(CliPageSegmentTest, ScreenIdsArePercentEncodedByteByByte) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a b/c", "a%20b%2Fc"}, {"line-1._~", "line-1._~"}, {"泵", "%E6%B3%B5"}, {"?#%", "%3F%23%25"}, {"", ""},
  };
  for (const auto& [id, encoded] : cases) EXPECT_EQ(vexa::server::cli::encode_path_segment(id), encoded) << id;
}

}  // namespace
}  // namespace vexa::server::testing
