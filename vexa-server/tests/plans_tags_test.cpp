#include "vexa-server/src/plans/tags.hpp"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-server/tests/live_server_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::plans {
namespace {

using namespace std::chrono_literals;
using design::autobind::BindCandidate;
using project::testing::point;
using project::testing::screen;
using project::testing::StoreTest;
using project::testing::unit;
namespace paths = collect::zentra_paths;

model::TagDef tag(std::string name, std::string desc, std::string unit = "",
                  model::TagDataType type = model::TagDataType::kFloat) {
  model::TagDef t;
  t.name = std::move(name);
  t.desc = std::move(desc);
  t.group = "泵组";
  t.unit = std::move(unit);
  t.data_type = type;
  return t;
}

class BindCandidatesTest : public testing::LiveServerTest {
 protected:
  void SetUp() override {
    LiveServerTest::SetUp();
    ASSERT_TRUE(project::save_tags(store(), {tag("TT_1", "温度", "℃"), tag("B_1", "旧", "", model::TagDataType::kBool),
                                             tag("B_1", "新", "", model::TagDataType::kInt)}));
    gateway_.answer(paths::kDeviceConfig,
                    R"({"device_params":[{"pName":"一号站","variables":[)"
                    R"({"vName":"TT_1","vDesc":"网关温度","unit":"℃"},)"
                    R"({"vName":"A_GW","vDesc":"出口压力","unit":"bar","vDataType":"Int16"}]}]})");
    gateway_.answer(paths::kInnerConfig, R"({"innerVariables":[{"vName":"A_GW","vDesc":"内部"},{"vName":"Z_IN"}]})");
  }

  // Starts the app with `configured` as the gateway address of collect.json.
  void begin(const std::string& configured) {
    start({{"project/collect.json", fmt::format(R"({{"mode":"sim","zentra_url":"{}"}})", configured)}});
  }

  std::vector<BindCandidate> collect(bool include_zentra, std::optional<std::string> url = std::nullopt) {
    return runtime_.block_on(collect_bind_candidates(app_.state, include_zentra, std::move(url)));
  }

  static std::vector<std::string> names(const std::vector<BindCandidate>& cs) {
    std::vector<std::string> out;
    for (const BindCandidate& c : cs) out.push_back(c.name);
    return out;
  }

  const BindCandidate b1_{"B_1", "新", "泵组", "", "int", "tag_table"};
  const BindCandidate tt1_{"TT_1", "温度", "泵组", "℃", "float", "tag_table"};
};

TEST_F(BindCandidatesTest, ProjectTagsWinOverGatewayVariables) {
  begin(gateway_.url());
  const std::vector<BindCandidate> got = collect(true);
  const std::vector<BindCandidate> expected = {
      {"A_GW", "出口压力", "一号站", "", "Int16", "zentra"},
      b1_,
      tt1_,
      {"Z_IN", "", "内部变量", "", "", "zentra"},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(gateway_.count(paths::kHeartbeat), 1U);
}

TEST_F(BindCandidatesTest, WithoutTheGatewayItIsNeverAsked) {
  begin(gateway_.url());
  EXPECT_EQ(collect(false, gateway_.url()), (std::vector<BindCandidate>{b1_, tt1_}));
  EXPECT_EQ(gateway_.total(), 0U);
}

TEST_F(BindCandidatesTest, TheGivenAddressGoesBeforeTheConfiguredOne) {
  begin(gateway_.url());
  const std::uint16_t closed = vexa::testing::unused_loopback_port();
  EXPECT_EQ(names(collect(true, fmt::format(" http://127.0.0.1:{} ", closed))),
            (std::vector<std::string>{"B_1", "TT_1"}));
  EXPECT_EQ(gateway_.total(), 0U);
  EXPECT_EQ(names(collect(true, " \t")), (std::vector<std::string>{"A_GW", "B_1", "TT_1", "Z_IN"}));
}

// Only http and https addresses are asked: the address may come from an AI
// client.
TEST_F(BindCandidatesTest, OtherSchemesAreNeverAsked) {
  begin(gateway_.url());
  for (const std::string& url : {fmt::format("ftp://127.0.0.1:{}/", gateway_.port()), std::string("file:///etc/passwd"),
                                 fmt::format("gopher://127.0.0.1:{}/", gateway_.port())}) {
    EXPECT_EQ(names(collect(true, url)), (std::vector<std::string>{"B_1", "TT_1"})) << url;
  }
  EXPECT_EQ(gateway_.total(), 0U);
}

TEST_F(BindCandidatesTest, AFailingGatewayGivesTheProjectTagsOnly) {
  begin(gateway_.url());
  gateway_.answer(paths::kHeartbeat, "busy", 503);
  EXPECT_EQ(names(collect(true)), (std::vector<std::string>{"B_1", "TT_1"}));
}

TEST_F(BindCandidatesTest, ASilentGatewayGivesTheProjectTagsOnly) {
  begin(gateway_.url());
  gateway_.answer(paths::kHeartbeat, vexa::testing::FakeAnswer{.body = "{}", .head_delay = 4s});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(names(collect(true)), (std::vector<std::string>{"B_1", "TT_1"}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3900ms);
}

TEST_F(BindCandidatesTest, AnUnreadableTableGivesTheGatewayVariablesOnly) {
  begin(gateway_.url());
  project::testing::write_file(project() / "tags.json", "[{");
  EXPECT_EQ(names(collect(true)), (std::vector<std::string>{"A_GW", "TT_1", "Z_IN"}));
}

TEST_F(BindCandidatesTest, ABlankConfiguredAddressAsksNoGateway) {
  begin("");
  EXPECT_EQ(names(collect(true)), (std::vector<std::string>{"B_1", "TT_1"}));
  EXPECT_EQ(gateway_.total(), 0U);
}

}  // namespace
}  // namespace vexa::server::plans
