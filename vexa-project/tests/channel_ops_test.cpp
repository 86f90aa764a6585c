/*
 * Runs the channel operations against a collect file on disk: upserting and deleting channels,
 * saving a whole configuration, masking secrets for display and writing the file itself. Upserts
 * read a JSON body into a channel and pass it on with the fixture's writer and driver catalog. The
 * fixture's in_force_ stays at the default in these tests, yet later calls build on earlier ones,
 * because a saved configuration takes its place. Refusals are followed by checks that the file was
 * not created or that other project files are unchanged.
 */
#include "vexa-project/src/channel_ops.hpp"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/log.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/tests/ops_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {
namespace {

using core::ErrorKind;
namespace json = core::json;

class ChannelOpsTest : public testing::OpsTest {
 protected:
  // The body has to be readable as a channel, so the refusals tested through this helper come from
  // upsert_channel and not from the reader.
  OpResult<ChannelSaved> upsert(std::string_view body) {
    auto channel = model::read_channel_config(body);
    EXPECT_TRUE(channel.has_value()) << body;
    return run(upsert_channel(writer_, *channel, in_force_, drivers_));
  }

  std::filesystem::path file() const { return collect_file_path(dir_); }

  // This configuration already yields one synthesised channel, default_sim, which is why the
  // channel counts below are one higher than the number of upserted ids.
  model::CollectConfig in_force_ = model::default_collect_config();
};

TEST_F(ChannelOpsTest, UpsertRefusesWithEveryProblem) {
  model::ProtocolMeta meta;
  meta.protocol = "modbus-tcp";
  meta.display_name = "Modbus";
  model::ProtocolParamSpec h;
  h.key = "host";
  h.label = "主机";
  h.required = true;
  // Copied from the host entry, so the port is required as well; only its key, label, type and
  // maximum differ.
  model::ProtocolParamSpec port = h;
  port.key = "port";
  port.label = "端口";
  port.type = model::ParamType::kInt;
  port.max = 65535;
  meta.conn_params = {h, port};
  model::DriverSpec modbus;
  modbus.protocol = "modbus-tcp";
  modbus.protocol_meta = meta;
  // The catalog is keyed by the plugin id "modbus", which differs from the protocol "modbus-tcp".
  // The second case below mixes a known plugin with another protocol.
  drivers_.drivers["modbus"] = modbus;

  struct Case {
    const char* body;
    std::vector<std::string> details;
  };
  // An unknown plugin gives a single problem. With a known one the faults add up: the wrong
  // protocol, the missing host, and port 70000 above the maximum of 65535. In the last case a
  // blank base_url counts as missing.
  const std::vector<Case> cases = {
      {R"({"id":"plc1","kind":"plugin_driver","plugin_id":"s7"})",
       {"找不到已启用的采集驱动插件「s7」，请先在「插件」页安装并启用该驱动插件"}},
      {R"({"id":"plc1","kind":"plugin_driver","plugin_id":"modbus","protocol":"s7","params":{"port":70000}})",
       {"通道协议「s7」与插件「modbus」声明的协议「modbus-tcp」不一致", "缺少必填连接参数「主机」(host)",
        "参数「端口」(port) 不能大于 65535"}},
      {R"({"id":"gw1","kind":"zentra","params":{"base_url":" "}})", {"缺少必填连接参数「ZENTRA 地址」(base_url)"}},
  };
  for (const Case& c : cases) {
    auto refused = upsert(c.body);
    ASSERT_FALSE(refused) << c.body;
    EXPECT_EQ(refused.error().error.kind(), ErrorKind::kInvalid);
    EXPECT_EQ(refused.error().error.message(), c.details.front());
    EXPECT_EQ(refused.error().details, std::optional(c.details)) << c.body;
  }
  EXPECT_FALSE(std::filesystem::exists(file()));

  // The body names no protocol and is still accepted, so the mismatch is reported only when one is
  // given that differs from the plugin's.
  auto accepted =
      upsert(R"({"id":"plc1","kind":"plugin_driver","plugin_id":"modbus","params":{"host":"10.0.0.9","port":502}})");
  EXPECT_TRUE(accepted) << accepted.error().error.message();
}

TEST_F(ChannelOpsTest, ViewsMaskTheParametersADriverMarksSecret) {
  model::ProtocolParamSpec password;
  password.key = "password";
  password.label = "密码";
  // This mark makes the value appear as three asterisks. The parameter rack has no entry in the
  // driver's list and is shown as it is.
  password.secret = true;
  model::DriverSpec s7;
  s7.protocol = "s7";
  s7.protocol_meta.protocol = "s7";
  s7.protocol_meta.conn_params = {password};
  drivers_.drivers["s7"] = s7;
  model::ChannelConfig channel;
  channel.id = "plc1";
  channel.kind = model::ChannelKind::kPluginDriver;
  channel.plugin_id = "s7";
  // The parameters have to be an object before as_object() can be used to fill them.
  channel.params = json::Object{};
  channel.params.as_object().insert_or_assign("password", json::Value("hunter2"));
  channel.params.as_object().insert_or_assign("rack", json::Value("0"));
  const model::ChannelConfig shown = masked_channel_view(channel, drivers_);
  EXPECT_EQ(shown.params.find("password")->as_string(), "***");
  EXPECT_EQ(shown.params.find("rack")->as_string(), "0");
  model::CollectConfig config;
  config.channels = {channel};
  // The view of a whole configuration masks a channel in the same way as the view of a single one.
  EXPECT_EQ(masked_collect_view(config, drivers_).channels[0], shown);
}

TEST_F(ChannelOpsTest, UpsertStoresAtomicallyAppendsAndReplacesInPlace) {
  // The name is trimmed, and a poll interval of 5 ms is raised to 100 ms.
  auto a = upsert(R"({"id":"line1","name":" 一号线 ","kind":"sim","default_poll_ms":5})");
  ASSERT_TRUE(a) << a.error().error.message();
  EXPECT_EQ(a->channel.name, "一号线");
  EXPECT_EQ(a->channel.default_poll_ms, 100u);
  const auto first = model::effective_channels(a->config);
  ASSERT_EQ(first.size(), 2u);  // the synthesised default channel first
  EXPECT_EQ(first[0].id, "default_sim");

  ASSERT_TRUE(upsert(R"({"id":"gw","kind":"zentra","params":{"base_url":"10.0.0.5:8080/"}})"));
  // The id line1 exists, so its channel is replaced where it stands. The list remains default_sim,
  // line1, gw, with the new name at index 1.
  a = upsert(R"({"id":"line1","name":"改名","kind":"sim"})");
  ASSERT_TRUE(a);
  const auto list = model::effective_channels(a->config);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].name, "改名");
  EXPECT_EQ(list[2].params.find("base_url")->as_string(), "http://10.0.0.5:8080");

  // The file is exactly the written form of the returned configuration plus a newline, so the
  // answer and the disk agree.
  EXPECT_EQ(read(file()), model::write_collect_json(a->config) + "\n");
  // The snapshot holds the saved file before the lock is released.
  const auto& held = writer_.store->current()->collect();
  ASSERT_TRUE(held);
  EXPECT_EQ(model::effective_channels(*held).size(), 3u);
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
    EXPECT_EQ(entry.path().filename(), "collect.json");  // no temporary file left behind
  }
}

TEST_F(ChannelOpsTest, UpsertNormalisationFailures) {
  // The space and capitals in the id are refused, with one entry in the details.
  auto a = upsert(R"({"id":"Bad Id","kind":"sim"})");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().details->size(), 1u);

  // The scheme ftp is not accepted. This failure brings only a message and no details, unlike the
  // bad id above.
  a = upsert(R"({"id":"gw","kind":"zentra","params":{"base_url":"ftp://x"}})");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().error.kind(), ErrorKind::kInvalid);
  EXPECT_FALSE(a.error().details.has_value());
  EXPECT_FALSE(a.error().error.message().empty());
  EXPECT_FALSE(std::filesystem::exists(file()));

  EXPECT_TRUE(upsert(R"({"id":"ok1","kind":"sim"})"));  // the lock was released after the failures
}

TEST_F(ChannelOpsTest, DeleteKeepsTheLastChannelAndAsksBeforeDroppingBoundTags) {
  ASSERT_TRUE(upsert(R"({"id":"gw1","kind":"zentra","params":{"base_url":"10.0.0.5:8080"}})"));
  model::TagDef t2;
  t2.name = "T2";
  // The binding is written with spaces and still counts as one to gw1.
  t2.channel_id = " gw1 ";
  // Copied from T2, so T3 is bound to the same channel and both are listed in the conflict.
  model::TagDef t3 = t2;
  t3.name = "T3";
  ASSERT_TRUE(save_tags(*writer_.store, {t2, t3}));
  const std::string tags_before = read(dir_ / "project" / "tags.json");

  struct Case {
    std::string id;
    bool force;
    ErrorKind kind;
    std::optional<std::vector<std::string>> bound;
  };
  // The id to delete is not trimmed, so " gw1" finds no channel. With the exact id the channel is
  // found, but without force its bound tags stop the deletion and are returned to the caller.
  const Case refusals[] = {
      {" gw1", false, ErrorKind::kNotFound, std::nullopt},
      {"gw1", false, ErrorKind::kConflict, std::vector<std::string>{"T2", "T3"}},
  };
  for (const Case& c : refusals) {
    auto refused = run(delete_channel(writer_, c.id, c.force, in_force_));
    ASSERT_FALSE(refused) << c.id;
    EXPECT_EQ(refused.error().error.kind(), c.kind) << c.id;
    EXPECT_EQ(refused.error().bound_tags, c.bound) << c.id;
  }
  // Force drops the channel in spite of the bound tags, which leaves one channel.
  auto forced = run(delete_channel(writer_, "gw1", true, in_force_));
  ASSERT_TRUE(forced) << forced.error().error.message();
  const auto left = model::effective_channels(*forced);
  ASSERT_EQ(left.size(), 1u);
  // Force overrides the question about bound tags but not the rule that one channel has to remain.
  auto last = run(delete_channel(writer_, left[0].id, true, in_force_));
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().error.kind(), ErrorKind::kConflict);
  EXPECT_EQ(last.error().error.message(), "至少需保留 1 条通信通道，无法删除最后一条通道");
  // Deleting does not edit the tag table: T2 and T3 still name gw1 afterwards.
  EXPECT_EQ(read(dir_ / "project" / "tags.json"), tags_before);
}

TEST_F(ChannelOpsTest, SaveNormalisesOrRefusesTheWholeConfiguration) {
  model::CollectConfig config;
  model::ChannelConfig sim;
  sim.id = "sim1";
  // The same channel twice gives a duplicate id, which refuses the configuration as a whole; not
  // even the first of the two is saved.
  config.channels = {sim, sim};
  auto refused = run(save_collect_config(writer_, config, in_force_));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.kind(), ErrorKind::kInvalid);
  EXPECT_EQ(refused.error().error.message(), "驱动配置无效：通道 ID「sim1」重复");
  EXPECT_FALSE(std::filesystem::exists(file()));

  config.channels = {sim};
  auto saved = run(save_collect_config(writer_, config, in_force_));
  ASSERT_TRUE(saved) << saved.error().error.message();
  // The answer is the configuration as it was stored, so writing it out again gives the content of
  // the file.
  EXPECT_EQ(read(file()), model::write_collect_json(*saved) + "\n");
}

TEST_F(ChannelOpsTest, AFolderThatCannotBeMadeIsReportedAndNothingChanges) {
  std::filesystem::create_directories(dir_);
  // The folder is cleared away so that a plain file can take its name, and the save then cannot
  // create the folder it needs.
  std::filesystem::remove_all(dir_ / "project");
  std::ofstream(dir_ / "project") << "a file where the folder belongs";
  model::CollectConfig config;
  model::ChannelConfig sim;
  sim.id = "line1";
  config.channels = {sim};
  auto refused = run(save_collect_config(writer_, config, in_force_));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().error.message().starts_with("创建配置目录失败：")) << refused.error().error.message();
  // The blocking file is neither removed nor overwritten by the failed save.
  EXPECT_EQ(read(dir_ / "project"), "a file where the folder belongs");
}

TEST_F(ChannelOpsTest, TheFirstSaveOverAnUnparsableFileKeepsACopyOnlyOnce) {
  // The object is cut off after the comma, so the file cannot be parsed.
  const std::string broken = R"({"mode":"sim",)";
  testing::write_file(file(), broken);
  ::chmod(file().c_str(), 0644);
  // Finds the copies by the fixed start of their names, since the rest is not known to the test.
  const auto copies = [this] {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(file().parent_path())) {
      if (e.path().filename().string().starts_with("collect.json.broken-")) out.push_back(e.path());
    }
    return out;
  };
  // The capture has to be in place before the write, or the event that names the copy would be
  // missed.
  core::log::ScopedCapture capture;
  ASSERT_TRUE(write_collect_file(file(), model::default_collect_config()));
  const auto kept = copies();
  ASSERT_EQ(kept.size(), 1u);
  // The copy holds the broken text byte for byte, so what could not be parsed is still there after
  // the new file took its place.
  EXPECT_EQ(read(kept[0]), broken);
  EXPECT_EQ(read(file()), model::write_collect_json(model::default_collect_config()) + "\n");
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_NE(capture.events()[0].message.find(kept[0].string()), std::string::npos) << capture.events()[0].message;
  // The old file was set to 0644 above, but the new one ends up as 0600: the wider rights are not
  // carried over. The mask below limits the comparison to the read, write and execute bits.
  const auto owner_only = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all, owner_only)
      << "the file may hold gateway passwords";

  ASSERT_TRUE(write_collect_file(file(), model::default_collect_config()));  // it parses now: no second copy
  EXPECT_EQ(copies().size(), 1u);
}

}  // namespace
}  // namespace vexa::project
