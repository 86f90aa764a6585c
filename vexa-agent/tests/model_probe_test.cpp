/*
 * Runs the model probe against a scripted HTTP endpoint and checks its result, the requests it
 * made and the pauses it asked for. The probe first sends a plain connection check and, once that
 * has a reply, a second request carrying a tool definition. The fixture passes in a sleep callback
 * that records durations instead of waiting, so retries are checked without delay.
 */
#include "vexa-agent/src/model_probe.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-agent/tests/model_endpoint_fixture.hpp"
#include "vexa-agent/tests/wire_fixture.hpp"
#include "vexa-core/src/json_document.hpp"

namespace vexa::agent::model {
namespace {

using namespace std::chrono_literals;
using agent::testing::FakeAnswer;
using agent::testing::plain;
namespace json = core::json;

// Each run appends to sleeps_ and does not clear it, so a test that probes more than once must
// empty it between runs.
class ProbeTest : public agent::testing::ModelEndpointTest {
 protected:
  ModelProbeResult run(const Model& m) {
    return probe(m, {}, [this](std::chrono::milliseconds d) { sleeps_.push_back(d); });
  }
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(ProbeTest, OutcomesOfTheToolCheck) {
  const FakeAnswer ok = plain(200, agent::testing::chat_completion_json("好"));
  const std::string busy = "模型服务返回 503 Service Unavailable：busy";
  struct Case {
    std::string name;
    // The last answer also serves later requests: "503 twice" scripts two answers and expects
    // three requests.
    std::vector<FakeAnswer> answers;  // the connection check first
    // Support stored before the probe; it comes back unchanged as accepts_tools when the probe
    // ends without a verdict on tools.
    bool supports_tools;
    ModelProbeResult result;
    std::size_t requests;
    std::size_t sleeps;
  };
  // Results read as ok, accepts_tools, message. In the tool check a 503 is tried once more after a
  // pause and a 429 is not, and both can leave tool support as it was; a 422 counts as a refusal,
  // so ok stays true while support turns false.
  const std::vector<Case> cases = {
      {"accepted at once", {ok, ok}, false, {true, true, "连接正常"}, 2, 0},
      {"a null reply message still counts",
       {ok, plain(200, R"({"choices":[{}]})")},
       false,
       {true, true, "连接正常"},
       2,
       0},
      {"503 then 200", {ok, plain(503, "busy", "text/plain"), ok}, false, {true, true, "连接正常"}, 3, 1},
      {"503 twice",
       {ok, plain(503, "busy", "text/plain")},
       true,
       {false, true, "工具校验没跑完，工具支持沿用上次结果：" + busy},
       3,
       1},
      {"429 is not repeated",
       {ok, plain(429, "slow down", "text/plain")},
       false,
       {false, false, "工具校验没跑完，工具支持沿用上次结果：模型服务返回 429 Too Many Requests：slow down"},
       2,
       0},
      {"422 refuses tools",
       {ok, plain(422, "tools unsupported", "text/plain")},
       true,
       {true, false, "连接正常，但带工具定义的请求被拒：模型服务返回 422 Unprocessable Entity：tools unsupported"},
       2,
       0},
      {"the connection check fails",
       {plain(401, "no", "text/plain")},
       true,
       {false, true, "模型服务返回 401 Unauthorized：no"},
       1,
       0},
      {"a connection check without reply",
       {plain(200, R"({"choices":[{}]})")},
       false,
       {false, false, "模型服务没给回答"},
       1,
       0},
  };
  for (const auto& c : cases) {
    // A new endpoint per case starts the request count at zero and keeps scripts apart.
    agent::testing::FakeModelEndpoint endpoint;
    endpoint.script("chat/completions", c.answers);
    Model m = model();
    m.base_url = endpoint.base_url();
    m.supports_tools = c.supports_tools;
    sleeps_.clear();
    EXPECT_EQ(run(m), c.result) << c.name;
    EXPECT_EQ(endpoint.requests().size(), c.requests) << c.name;
    // ASSERT rather than EXPECT, because sleeps_[0] below must exist.
    ASSERT_EQ(sleeps_.size(), c.sleeps) << c.name;
    if (c.sleeps) {
      EXPECT_EQ(sleeps_[0], 1200ms) << c.name;
    }
  }
}

TEST_F(ProbeTest, BodiesOfBothChecks) {
  endpoint_.script("chat/completions", {plain(200, agent::testing::chat_completion_json("好"))});
  ASSERT_TRUE(run(model()).ok);
  const auto seen = endpoint_.requests("chat/completions");
  ASSERT_EQ(seen.size(), 2u);
  const json::Value plain_check = model::testing::json_of(seen[0].body);
  const json::Value tool_check = model::testing::json_of(seen[1].body);
  EXPECT_EQ(json::to_compact(*plain_check.find("messages")), R"([{"content":"只回一个字：好","role":"user"}])");
  EXPECT_EQ(*plain_check.find("max_tokens"), json::Value(800));
  EXPECT_EQ(plain_check.find("tools"), nullptr);
  EXPECT_EQ(*tool_check.find("max_tokens"), json::Value(16));
  EXPECT_EQ(*tool_check.find("tool_choice"), json::Value("auto"));
  EXPECT_EQ(json::to_compact(*tool_check.find("tools")),
            R"([{"function":{"description":"只做连通性检查，不要调用它","name":"kv_probe_noop",)"
            R"("parameters":{"properties":{},"type":"object"}},"type":"function"}])");
}

TEST_F(ProbeTest, AnIncompleteConnectionSendsNothing) {
  Model m = model();
  m.model_id.clear();
  // Set to true so that the true in the result shows the stored value being carried over, not a
  // fixed false.
  m.supports_tools = true;
  EXPECT_EQ(run(m), (ModelProbeResult{false, true, "这个模型的连接信息不完整"}));
  EXPECT_TRUE(endpoint_.requests().empty());
  EXPECT_EQ(json::to_compact(ModelProbeResult{true, false, "x"}), R"({"ok":true,"accepts_tools":false,"message":"x"})");
}

}  // namespace
}  // namespace vexa::agent::model
