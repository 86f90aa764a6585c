#include "vexa-server/src/cli/help.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "vexa-server/tests/cli_fixture.hpp"

namespace vexa::server::testing {
namespace {

using CliHelpTest = CliStubTest;

// A file of tests/data/cli; VEXA_WRITE_GOLDEN=1 writes `got` there first.
std::string golden(const std::string& name, const std::string& got) {
  const std::filesystem::path path = std::filesystem::path(VEXA_TEST_DATA_DIR) / "cli" / name;
  if (std::getenv("VEXA_WRITE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << got;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_F(CliHelpTest, TheUsageTextListsTheLiveTools) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"help"}, {"--help"}, {"-h"}, {"help", "status"}}) {
    const CliOutcome r = vexa(args);
    EXPECT_EQ(r.code, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, golden("usage_up.txt", r.out)) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliHelpTest, TheUsageTextStillPrintsWithTheServerDown) {
  server_ = "http://127.0.0.1:" + std::to_string(vexa::testing::unused_loopback_port());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"help"}, {"help", "install-cli"}}) {
    const CliOutcome r = vexa(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, replaced(golden("usage_down.txt", replaced(r.out, server_, "{server}")), "{server}", server_));
  }
  const CliOutcome tool = vexa({"help", "tags_list"});
  EXPECT_EQ(tool.code, 2);
  EXPECT_EQ(tool.out, "");
  EXPECT_EQ(tool.err,
            "查不到工具「tags_list」：连不上 VEXA 服务 " + server_ + "：服务没在跑，或地址不对（--server 指定）\n");
}

TEST_F(CliHelpTest, AToolsHelpShowsItsParameters) {
  struct Case {
    std::string name;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"get-screen",
       "vexa get_screen  id [flag=…] [view=…] [width=…]\n\n读一张画面\n第二行\n\n"
       "  flag  boolean，选填（）：\n"
       "  id  string，必填：画面 ID\n"
       "  view  string，选填（3d／visual／2d）：视图\n"
       "  width  integer，选填：\n"},
      {"vexa_tags_list",
       "vexa tags_list  [limit=…] [prefix=…]\n\n列出点表。可按前缀过滤。\n\n"
       "  limit  integer，选填：最多几条\n"
       "  prefix  string，选填：\n"},
      {" plugin__x__a/../b ",
       "vexa plugin__x__a/../b  \n\nA plug-in tool that answers with a picture and goes on for well over sixty "
       "characters of text\n\n"},
  };
  for (const Case& c : cases) {
    const CliOutcome r = vexa({"help", c.name});
    EXPECT_EQ(r.code, 0) << c.name;
    EXPECT_EQ(r.out, c.out);
  }
  const CliOutcome unknown = vexa({"help", "nothing"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.err, "没有这个子命令或工具：nothing\n");
}

TEST(CliHelpSummaryTest, TheSummaryIsTheFirstSentenceOrLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"列出点表。可按前缀过滤。", "列出点表。"},
      {"first line\nsecond。", "first line"},
      {"一行\n两行。", "一行"},
      {"一句。\n两行", "一句。"},
      {"no stop at all", "no stop at all"},
      {std::string(61, 'x'), std::string(60, 'x')},
      {std::string(70, 'x') + "。", std::string(60, 'x')},
      {"", ""},
  };
  for (const auto& [description, summary] : cases)
    EXPECT_EQ(vexa::server::cli::summary(description), summary) << description;
}

}  // namespace
}  // namespace vexa::server::testing
