#include "vexa-model/src/collect_file.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/tests/test_support.hpp"

namespace vexa::model {
namespace {

const std::filesystem::path kData = std::filesystem::path(VEXA_TEST_DATA_DIR) / "collect";

std::string channel_error(std::string_view text) {
  auto got = read_channel_config(text);
  return got ? std::string("accepted") : got.error().text_with_path();
}

std::string config_error(std::string_view text) {
  auto got = read_collect_config(text);
  return got ? std::string("accepted") : got.error().text_with_path();
}

TEST(CollectFileTest, ChannelWithIdAlone) {
  const auto c = read_channel_config(R"({"id":"c1"})");
  ASSERT_TRUE(c.has_value());
  ChannelConfig want;
  want.id = "c1";
  EXPECT_EQ(*c, want);
  EXPECT_EQ(json::to_compact(*c),
            R"({"id":"c1","name":"","kind":"sim","protocol":"","enabled":true,"default_poll_ms":2000,)"
            R"("timeout_ms":2500,"params":{}})");
  const auto nulls = read_channel_config(R"({"id":"c1","plugin_id":null,"collect_mode_override":null})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(*nulls, *c);
  EXPECT_EQ(read_channel_config(R"({"id":"c1","params":null})")->params, json::Value(nullptr));
  EXPECT_EQ(read_channel_config(R"({"id":"c1","params":[1]})")->params, json::Value(json::Array{json::Value(1)}));
  EXPECT_EQ(read_channel_config(R"({"id":"c1","default_poll_ms":0})")->default_poll_ms, 0u);
  EXPECT_EQ(read_channel_config(R"({"id":"c1","timeout_ms":18446744073709551615})")->timeout_ms, 18446744073709551615u);
  EXPECT_EQ(*read_channel_config(R"({"id":"c1","x":{"deep":[{}]},"y":null})"), *c);
}

TEST(CollectFileTest, ChannelRefusals) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  const std::vector<Case> cases = {
      {R"({"name":"x"})", "missing field `id`"},
      {R"({"id":null})", "id: invalid type: null, expected a string"},
      {R"({"id":"c1","kind":"Sim"})", "kind: unknown variant `Sim`, expected one of `sim`, `zentra`, `plugin_driver`"},
      {R"({"id":"c1","kind":" sim"})", "unknown variant ` sim`"},
      {R"({"id":"c1","collect_mode_override":"Auto"})", "unknown variant `Auto`"},
      {R"({"id":"c1","default_poll_ms":2000.5})", "default_poll_ms: invalid type: floating point"},
      {R"({"id":"c1","default_poll_ms":"2000"})", "default_poll_ms: invalid type: string"},
      {R"({"id":"c1","default_poll_ms":-1})", "default_poll_ms: invalid value: integer `-1`"},
      {R"({"id":"c1","timeout_ms":1e3})", "timeout_ms: invalid type: floating point"},
      {R"({"id":"c1","enabled":1})", "enabled: invalid type"},
      {R"({"id":"c1","enabled":"true"})", "enabled: invalid type"},
      {R"({"id":"c1","name":null})", "name: invalid type: null"},
      {R"({"id":"c1","id":"c2"})", "duplicate field `id`"},
      {R"([])", "invalid length 0"},
      {R"(["c1","n","sim",null,"",true,1,2,null,{},"extra"])", "trailing characters"},
      {R"("c1")", "invalid type: string \"c1\", expected struct ChannelConfig"},
      {R"({"id":"c1"} x)", "trailing characters"},
  };
  for (const Case& c : cases) {
    const std::string e = channel_error(c.text);
    EXPECT_NE(e.find(c.error_part), std::string::npos) << c.text << " gave " << e;
  }
  EXPECT_NE(channel_error("{\"id\":\n\"c1\",\"kind\":1}").find("at line 2 column"), std::string::npos);
}

TEST(CollectFileTest, ConfigForms) {
  struct Case {
    const char* text;
    const char* result;  // the compact form written back, or a part of the error
  };
  const std::vector<Case> cases = {
      {"{}", R"({"mode":"sim","zentra_url":"","poll_interval_ms":2000})"},
      {" [\"zentra\", \"http://gw\"] \r\n", R"({"mode":"zentra","zentra_url":"http://gw","poll_interval_ms":2000})"},
      {R"({"channels":[]})", R"({"mode":"sim","zentra_url":"","poll_interval_ms":2000})"},
      {R"({"channels":[{"id":"c1","params":{"b":1,"a":{"d":1,"c":2},"b":3}}]})",
       R"({"mode":"sim","zentra_url":"","poll_interval_ms":2000,"channels":[{"id":"c1","name":"","kind":"sim",)"
       R"("protocol":"","enabled":true,"default_poll_ms":2000,"timeout_ms":2500,"params":{"a":{"c":2,"d":1},"b":3}}]})"},
      {R"({"mode":"plugin_driver"})", "mode: unknown variant `plugin_driver`, expected `sim` or `zentra`"},
      {R"({"channels":null})", "channels: invalid type: null, expected a sequence"},
      {R"({"mode":"sim","mode":"sim"})", "duplicate field `mode`"},
      {R"({"channels":[{"id":"a1"},{"name":"x"}]})", "channels[1]: missing field `id`"},
      {R"({"channels":[{"id":"a1","kind":"zentra","kind":"sim"}]})", "channels[0]: duplicate field `kind`"},
      {R"({"poll_interval_ms":-5})", "invalid value: integer `-5`"},
      {R"({"zentra_url":null})", "zentra_url: invalid type: null"},
  };
  for (const Case& c : cases) {
    const auto got = read_collect_config(c.text);
    const std::string shown = got ? json::to_compact(*got) : got.error().text_with_path();
    EXPECT_NE(shown.find(c.result), std::string::npos) << c.text << " gave " << shown;
  }
  EXPECT_NE(config_error("\xef\xbb\xbf{}"), "accepted");
}

TEST(CollectFileTest, ChannelAsValueAndDataSourceView) {
  ChannelConfig c;
  c.id = "c1";
  c.collect_mode_override = CollectMode::kReactive;
  const json::Value v = channel_config_to_value(c);
  ASSERT_EQ(v.kind(), json::Kind::kObject);
  EXPECT_EQ(v.as_object()[0].key, "collect_mode_override");
  EXPECT_EQ(v.as_object()[v.as_object().size() - 1].key, "timeout_ms");
  EXPECT_EQ(channel_config_to_value(*read_channel_config(R"({"id":"c1"})")).as_object()[0].key, "default_poll_ms");
  EXPECT_EQ(v.find("plugin_id"), nullptr);

  EXPECT_EQ(write_datasource_view(CollectConfig{}),
            R"({"config":{"mode":"sim","zentra_url":"","poll_interval_ms":2000},"read_only":true})");
  std::string list;
  json::TextWriter w(list);
  w.begin_object();
  write_channel_list(w, {});
  w.end_object();
  EXPECT_EQ(list, R"({"channels":[]})");

  std::string members;
  json::TextWriter m(members);
  m.begin_object();
  write_channel_kind_entry(m, ChannelKind::kPluginDriver);
  write_collect_mode_entry(m, "collect_mode", CollectMode::kOnDemand);
  write_collect_mode_override_field(m, std::nullopt);
  write_collect_mode_override_field(m, CollectMode::kReactive);
  m.end_object();
  EXPECT_EQ(members, R"({"kind":"plugin_driver","collect_mode":"on_demand","collect_mode_override":"reactive"})");
}

class CollectLoadTest : public vexa::testing::TempDirTest {
 protected:
  std::filesystem::path file() const { return dir_ / "collect.json"; }
  std::filesystem::path install(const std::string& fixture) {
    const std::filesystem::path target = file();
    std::filesystem::copy_file(kData / fixture, target, std::filesystem::copy_options::overwrite_existing);
    return target;
  }
};

TEST_F(CollectLoadTest, MissingFileOrFolderGivesTheDefaultSilently) {
  core::log::ScopedCapture capture;
  EXPECT_EQ(load_collect_file(file()), default_collect_config());
  std::filesystem::create_directories(file());
  EXPECT_EQ(load_collect_file(file()), default_collect_config());
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(CollectLoadTest, UnusableFileWarnsAndStaysAsItWas) {
  for (const char* fixture : {"bom.json", "invalid_utf8.json", "invalid_utf8_skipped.json", "duplicate_ids.json",
                              "syntax_error.json", "bad_address.json"}) {
    const std::filesystem::path path = install(fixture);
    const std::string before = read(path);
    core::log::ScopedCapture capture;
    EXPECT_EQ(load_collect_file(file()), default_collect_config()) << fixture;
    const std::string warning = "采集配置文件 " + path.string() + " 无法解析，回退到默认仿真模式";
    EXPECT_TRUE(capture.contains(core::log::Level::kWarn, "vexa_collect", warning)) << fixture;
    ASSERT_EQ(capture.events().size(), 1u) << fixture;
    EXPECT_EQ(capture.events()[0].message, warning);
    EXPECT_EQ(read(path), before) << fixture;
  }
}

TEST_F(CollectLoadTest, ValidFileIsNormalisedAndRoundTrips) {
  const std::filesystem::path path = install("full.json");
  const CollectConfig loaded = load_collect_file(file());
  const std::string expected = read(kData / "full_written.json");
  EXPECT_EQ(write_collect_json(loaded) + "\n", expected);

  std::ofstream(path, std::ios::binary | std::ios::trunc) << expected;
  EXPECT_EQ(load_collect_file(file()), loaded);
  EXPECT_EQ(write_collect_json(load_collect_file(file())) + "\n", expected);
  EXPECT_TRUE(expected.ends_with("}\n") && !expected.ends_with("\n\n"));
}

}  // namespace
}  // namespace vexa::model
