/*
 * Sends channel bodies through the upsert and checks the answer's status, its JSON and the file
 * left in a temporary directory. A body is read into a channel, checked against the drivers
 * registered on the fake host, and handed to a file-backed runtime that normalises, saves and only
 * then installs the configuration. The upserts of one test share a store and a lock, so later
 * calls build on what earlier ones stored.
 */
#include "vexa-collect/src/channel_upsert.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-collect/tests/fake_plugin_host.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/tests/test_support.hpp"

namespace vexa::collect {
namespace {

namespace json = core::json;

// The runtime's side of a configuration update: normalise, save, install.
class FileRuntime final : public CollectRuntime {
 public:
  explicit FileRuntime(std::filesystem::path dir) : dir_(std::move(dir)) {}

  model::CollectConfig collect_config() const override { return config_; }

  asio::awaitable<std::expected<model::CollectConfig, std::string>> update_collect_config(
      model::CollectConfig config) override {
    // Counted before normalisation, so a refused attempt counts as well; a count of 0 therefore
    // means that the update was not even tried.
    ++updates;
    auto normalized = model::normalize_collect_config(std::move(config));
    if (!normalized) co_return std::unexpected(normalized.error().message());
    auto saved = save_collect_file(dir_, *normalized);
    if (!saved) co_return std::unexpected(saved.error().message());
    // Installed only after the save succeeded: on either early return the configuration in memory
    // stays as it was.
    config_ = *normalized;
    co_return config_;
  }

  std::vector<ChannelHealth> channel_healths() const override {
    return derive_channel_healths(config_, {}, CollectPolicies{});
  }

  int updates = 0;

 private:
  std::filesystem::path dir_;
  model::CollectConfig config_ = model::default_collect_config();
};

class ChannelUpsertTest : public testing::TempDirTest {
 protected:
  ChannelUpsertTest() : runtime_(1, 1), lock_(runtime_.executor()) {}

  ChannelAnswer upsert(std::string_view body) {
    auto channel = model::read_channel_config(body);
    EXPECT_TRUE(channel.has_value()) << body;
    return runtime_.block_on(upsert_channel(*store_, host_, lock_, *channel));
  }

  json::Value body_of(const ChannelAnswer& a) {
    auto v = json::parse_value(a.body);
    EXPECT_TRUE(v.has_value()) << a.body;
    return v ? *v : json::Value();
  }

  std::filesystem::path file() const { return model::collect_file_path(dir_); }

  void SetUp() override {
    TempDirTest::SetUp();
    store_ = std::make_unique<FileRuntime>(dir_);
  }

  // Declared before lock_, which takes this runtime's executor in the constructor; members are
  // initialised in declaration order.
  core::AsyncRuntime runtime_;
  core::AsyncMutex lock_;
  testing::FakePluginHost host_;
  std::unique_ptr<FileRuntime> store_;
};

TEST_F(ChannelUpsertTest, RefusesWithEveryProblem) {
  model::ProtocolMeta meta;
  meta.protocol = "modbus-tcp";
  meta.display_name = "Modbus";
  model::ProtocolParamSpec h;
  h.key = "host";
  h.label = "主机";
  h.required = true;
  // The copy carries over required = true, so a missing port would be a problem too, beside the
  // upper bound set below.
  model::ProtocolParamSpec port = h;
  port.key = "port";
  port.label = "端口";
  port.type = model::ParamType::kInt;
  port.max = 65535;
  meta.conn_params = {h, port};
  host_.add_driver("modbus", "modbus-tcp", true, true, meta);

  struct Case {
    const char* body;
    std::vector<std::string> details;
  };
  // The second body has three faults at once, and all three are expected in this order: protocol
  // "s7" against "modbus-tcp", no host, and port 70000 above 65535. In the third, a base_url of
  // one blank counts as missing.
  const std::vector<Case> cases = {
      {R"({"id":"plc1","kind":"plugin_driver","plugin_id":"s7"})",
       {"找不到已启用的采集驱动插件「s7」，请先在「插件」页安装并启用该驱动插件"}},
      {R"({"id":"plc1","kind":"plugin_driver","plugin_id":"modbus","protocol":"s7","params":{"port":70000}})",
       {"通道协议「s7」与插件「modbus」声明的协议「modbus-tcp」不一致", "缺少必填连接参数「主机」(host)",
        "参数「端口」(port) 不能大于 65535"}},
      {R"({"id":"gw1","kind":"zentra","params":{"base_url":" "}})", {"缺少必填连接参数「ZENTRA 地址」(base_url)"}},
  };
  for (const Case& c : cases) {
    const ChannelAnswer a = upsert(c.body);
    EXPECT_EQ(a.status, 400) << c.body;
    json::Array details;
    for (const std::string& d : c.details) details.emplace_back(d);
    json::Object expected;
    expected.insert_or_assign("details", json::Value(details));
    expected.insert_or_assign("error", json::Value(c.details.front()));
    EXPECT_EQ(body_of(a), json::Value(expected)) << a.body;
    // The comparison above is over parsed values; this one pins the raw text, which has to open
    // with the details.
    EXPECT_TRUE(a.body.starts_with(R"({"details":)")) << a.body;
  }
  EXPECT_EQ(store_->updates, 0);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ChannelUpsertTest, StoresAtomicallyAppendsAndReplacesInPlace) {
  // Two values change on the way in: the blanks around the name are trimmed, and a default_poll_ms
  // of 5 is raised to 100.
  ChannelAnswer a = upsert(R"({"id":"line1","name":" 一号线 ","kind":"sim","default_poll_ms":5})");
  ASSERT_EQ(a.status, 200) << a.body;
  json::Value body = body_of(a);
  ASSERT_EQ(body.find("channels")->as_array().size(), 2u);  // the synthesised default channel first
  EXPECT_EQ(body.find("channels")->as_array()[0].find("id")->as_string(), "default_sim");
  EXPECT_EQ(body.find("channel")->find("name")->as_string(), "一号线");
  EXPECT_EQ(body.find("channel")->find("default_poll_ms")->as_unsigned(), 100u);
  EXPECT_EQ(body.find("healths")->as_array().size(), 2u);
  EXPECT_EQ(*body.find("read_only"), json::Value(true));

  a = upsert(R"({"id":"gw","kind":"zentra","params":{"base_url":"10.0.0.5:8080/"}})");
  ASSERT_EQ(a.status, 200) << a.body;
  // The id line1 exists already, so the list stays at three entries and the channel keeps index 1,
  // ahead of gw. An append would have given four.
  a = upsert(R"({"id":"line1","name":"改名","kind":"sim"})");
  ASSERT_EQ(a.status, 200) << a.body;
  body = body_of(a);
  const json::Array& list = body.find("channels")->as_array();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].find("name")->as_string(), "改名");
  EXPECT_EQ(list[2].find("params")->find("base_url")->as_string(), "http://10.0.0.5:8080");

  const std::string text = read(file());
  EXPECT_EQ(text, model::write_collect_json(store_->collect_config()) + "\n");
  auto reread = model::read_collect_config(text);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->channels.size(), 3u);
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
    EXPECT_EQ(entry.path().filename(), "collect.json");  // no temporary file left behind
  }
}

TEST_F(ChannelUpsertTest, NormalisationAndUpdateFailures) {
  ChannelAnswer a = upsert(R"({"id":"Bad Id","kind":"sim"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(body_of(a).find("details")->as_array().size(), 1u);

  // This refusal has another shape than the one before: a lone error text without a details list.
  // Neither may create the file.
  a = upsert(R"({"id":"gw","kind":"zentra","params":{"base_url":"ftp://x"}})");
  EXPECT_EQ(a.status, 400);
  const json::Value body = body_of(a);
  EXPECT_EQ(body.find("details"), nullptr);
  EXPECT_FALSE(body.find("error")->as_string().empty());
  EXPECT_FALSE(std::filesystem::exists(file()));

  a = upsert(R"({"id":"ok1","kind":"sim"})");  // the lock was released after the failures
  EXPECT_EQ(a.status, 200);
}

}  // namespace
}  // namespace vexa::collect
