#include "vexa-collect/src/driver_channel.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-collect/tests/fake_plugin_host.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_document.hpp"

namespace vexa::collect {
namespace {

using model::Quality;
using testing::text_result;
namespace json = core::json;

json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

TEST(ParseDriverResultTest, Table) {
  const std::vector<std::pair<json::Value, std::string>> failures = {
      {text_result("设备忙", true), "通讯断开或超时：设备忙"},
      {text_result("", true), "通讯断开或超时："},
      {parse(R"({"isError":true})"), "通讯断开或超时：驱动插件返回错误"},
      {parse(R"({"isError":true,"content":[{"type":"image"}]})"), "通讯断开或超时：驱动插件返回错误"},
      {parse(R"({"content":[{"type":"text"}]})"), "协议解析失败：驱动插件返回缺少文本内容"},
      {parse(R"({"content":[]})"), "协议解析失败：驱动插件返回缺少文本内容"},
      {parse(R"({"content":["x"]})"), "协议解析失败：驱动插件返回缺少文本内容"},
      {parse(R"({"content":[{"text":5}],"isError":"yes"})"), "协议解析失败：驱动插件返回缺少文本内容"},
      {parse("[]"), "协议解析失败：驱动插件返回缺少文本内容"},
  };
  for (const auto& [result, text] : failures) {
    auto r = parse_driver_result(result);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().fmt(), text);
  }
  auto bad_json = parse_driver_result(text_result("{oops"));
  ASSERT_FALSE(bad_json.has_value());
  EXPECT_TRUE(bad_json.error().fmt().starts_with("协议解析失败：解析驱动插件返回 JSON 失败："))
      << bad_json.error().fmt();
  EXPECT_GT(bad_json.error().message().size(), std::string("解析驱动插件返回 JSON 失败：").size());
  auto ok = parse_driver_result(text_result(R"([1,"a"])"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, parse(R"([1,"a"])"));
}

TEST(ReadDriverAnswerTest, Failures) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"online":false})", "通讯断开或超时：现场设备断开连接"},
      {R"({"online":false,"error":5,"detail":"x"})", "通讯断开或超时：现场设备断开连接"},
      {R"({"online":false,"detail":"网线断开"})", "通讯断开或超时：网线断开"},
      {R"({"online":false,"error":"超时","samples":{}})", "通讯断开或超时：超时"},
      {R"({"online":true})", "协议解析失败：驱动插件返回缺少 samples 字典"},
      {R"({"samples":[]})", "协议解析失败：驱动插件返回缺少 samples 字典"},
      {"[1]", "协议解析失败：驱动插件返回缺少 samples 字典"},
  };
  const std::vector<std::string> names = {"A"};
  for (const auto& [answer, text] : cases) {
    auto r = read_driver_answer(parse(answer), names);
    ASSERT_FALSE(r.has_value()) << answer;
    EXPECT_EQ(r.error().fmt(), text) << answer;
  }
}

TEST(ReadDriverAnswerTest, Samples) {
  const json::Value answer = parse(R"({"online":"maybe","samples":{
      "ok":{"value":12,"quality":" OK "},
      "nul":{"value":null,"quality":"good"},
      "arr":{"value":[1],"quality":"0"},
      "txt":{"value":"run","quality":"good","updated_at":"07:00:00"},
      "to":{"value":7,"quality":"timeout","error":"超过 30 秒没有收到新消息"},
      "noq":{"value":1,"error":7},
      "numq":{"value":1,"quality":0},
      "odd":5,
      "stamp":{"value":false,"quality":"good","updated_at":"","error":"a good sample has no reason"},
      "extra":{"value":1,"quality":"good"}}})");
  const std::vector<std::string> names = {"ok", "nul", "arr", "txt", "to", "noq", "numq", "odd", "stamp", "gone"};
  auto r = read_driver_answer(answer, names);
  ASSERT_TRUE(r.has_value());
  struct Expect {
    const char* name;
    std::optional<model::PointValue> value;
    Quality quality;
  };
  const std::vector<Expect> expected = {
      {"ok", 12.0, Quality::kGood},
      {"nul", std::nullopt, Quality::kNotFormat},
      {"arr", std::nullopt, Quality::kNotFormat},
      {"txt", model::PointValue("run"), Quality::kGood},
      {"to", std::nullopt, Quality::kDeviceDisconnect},
      {"noq", std::nullopt, Quality::kBad},
      {"numq", std::nullopt, Quality::kBad},
      {"odd", std::nullopt, Quality::kBad},
      {"stamp", false, Quality::kGood},
      {"gone", std::nullopt, Quality::kNotExist},
  };
  ASSERT_EQ(r->size(), expected.size());  // "extra" was not asked for
  for (const Expect& e : expected) {
    EXPECT_EQ(r->at(e.name).value, e.value) << e.name;
    EXPECT_EQ(r->at(e.name).quality, e.quality) << e.name;
  }
  // A driver's reason stays with a sample that is not good; a good sample,
  // and a reason that is not text, keep none.
  EXPECT_EQ(r->at("to").error, "超过 30 秒没有收到新消息");
  EXPECT_EQ(r->at("stamp").error, "");
  EXPECT_EQ(r->at("noq").error, "");
  EXPECT_EQ(r->at("txt").updated_at, "07:00:00");
  EXPECT_EQ(r->at("stamp").updated_at.size(), 8u);
}

// Whatever the order of the asked names against the answer's members, with
// names it lacks and members nobody asked for between them, each name gets
// its own member's value.
TEST(ReadDriverAnswerTest, EachNameGetsItsOwnMemberInAnyOrder) {
  const json::Value answer = parse(R"({"samples":{
      "a":{"value":1,"quality":"good"}, "b":{"value":2,"quality":"good"}, "c":{"value":3,"quality":"good"},
      "d":{"value":4,"quality":"good"}, "e":{"value":5,"quality":"good"}}})");
  const std::map<std::string, double> values = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}};
  const std::vector<std::vector<std::string>> orders = {
      {"a", "b", "c", "d", "e"}, {"a", "c", "e"}, {"b", "bb", "c"}, {"0", "a", "z"},
      {"e", "d", "c", "b", "a"}, {"c", "a", "d"}, {"a", "a", "b"},  {"d", "e", "a", "b"},
  };
  for (const auto& names : orders) {
    SCOPED_TRACE(::testing::PrintToString(names));
    auto r = read_driver_answer(answer, names);
    ASSERT_TRUE(r.has_value());
    for (const std::string& name : names) {
      const LiveSample& got = r->at(name);
      const auto want = values.find(name);
      if (want == values.end()) {
        EXPECT_EQ(got.quality, Quality::kNotExist) << name;
      } else {
        EXPECT_EQ(got.quality, Quality::kGood) << name;
        EXPECT_EQ(got.value, model::PointValue(want->second)) << name;
      }
    }
  }
}

// The answer's text read in one pass gives what the parsed answer gives:
// the same samples, the same refusals, and for a text that is no JSON the
// parser's own message, wherever in the text the fault lies.
TEST(ReadDriverTextTest, SameAsTheParsedAnswer) {
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  const std::vector<std::string> texts = {
      R"({"samples":{"a":{"value":1,"quality":"good"},"b":{"value":"x","quality":"good","updated_at":"07:00:00"}}})",
      // Members out of order, repeated keys (the last one counts), a later
      // samples object replacing an earlier one.
      R"({"samples":{"c":{"value":3,"quality":"good"},"a":{"value":1,"quality":"good"},"c":{"value":4,"quality":"good"}}})",
      R"({"samples":{"a":{"value":1,"quality":"good"}},"samples":{"b":{"value":2,"quality":"good"}}})",
      R"({"samples":{"a":{"value":1,"quality":"good"}},"samples":[1]})",
      R"({"samples":{"a":{"value":1,"value":2,"quality":"bad","quality":"good","updated_at":"x","updated_at":""}}})",
      // Escapes in keys and in texts, members of every shape.
      R"({"samples":{"\u0061":{"value":"r\"un","quality":"\u0067ood","updated_at":"0\u0037:00"},)"
      R"("b":{"value":1,"quality":"timeout","error":"\u65ad\u5f00"},"c":5,"z":[{"a":1}],"A":null}})",
      R"({"samples":{"a":{"value":[1],"quality":"good"},"b":{"value":{"x":1},"quality":"good"},)"
      R"("c":{"value":1,"quality":["good"],"error":{"e":1},"updated_at":[]},"z":{"value":1e400,"quality":"good"}}})",
      R"({"extra":{"deep":[[{"x":null}]]},"samples":{"A":{"value":-7,"quality":" OK ","more":[true]}},"online":true})",
      // Offline answers, and what decides their reason.
      R"({"online":false,"error":"超时","samples":{}})",
      R"({"online":false,"error":5,"detail":"x"})",
      R"({"online":false,"detail":"网线断开","online":true,"samples":{}})",
      R"({"online":true,"online":false,"detail":"断开"})",
      R"({"online":"no","samples":{"a":{}}})",
      // No samples object, and answers that are not objects.
      R"({"online":true})",
      "[1]",
      R"("samples")",
      "7",
      "null",
      // Texts that are no JSON: refused even where an offline answer or the
      // samples were already seen, and a value nested too deep inside a
      // member nobody reads.
      "",
      "{oops",
      R"({"online":false,)",
      R"({"samples":{"a":{"value":1,}}})",
      R"({"samples":{"a":1} x)",
      R"({"samples":{"a":{"value":"\q"}}})",
      R"({"samples":{"a":{"value":1}})",
      R"({"samples":{"a":{"value":01}}})",
      R"({"online":false}})",
      R"({"samples":{},"x":)" + deep + "}",
      R"({"samples":{"a":)" + deep + "}}",
  };
  const std::vector<std::vector<std::string>> name_lists = {{"a", "b", "c"}, {"z", "c", "A", "a", "a", "q"}};
  const std::string now = "12:34:56";
  for (const std::string& text : texts) {
    for (const auto& names : name_lists) {
      SCOPED_TRACE(text + " / " + ::testing::PrintToString(names));
      const auto got = read_driver_text(text, names, now);
      const auto parsed = json::parse_value(text);
      if (!parsed) {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().fmt(), "协议解析失败：解析驱动插件返回 JSON 失败：" + parsed.error().text());
        continue;
      }
      const auto want = read_driver_answer(*parsed, names, now);
      ASSERT_EQ(got.has_value(), want.has_value()) << (want ? "" : want.error().fmt());
      if (want) {
        EXPECT_EQ(*got, *want);
      } else {
        EXPECT_EQ(got.error().fmt(), want.error().fmt());
      }
    }
  }
}

// A tool result's text read without its tree gives what the parsed result
// gives: the first content element's text read as the answer, the same
// refusals of a result flagged isError or without that text, each member
// counted by its last value.
TEST(ReadDriverResultTest, SameAsTheParsedResult) {
  const std::string answer =
      R"(\"samples\":{\"a\":{\"value\":1,\"quality\":\"good\"},\"b\":{\"value\":2,\"quality\":\"good\"}})";
  const std::string good = "{" + answer + "}";
  const std::string item = R"({"type":"text","text":")" + good + R"("})";
  const std::vector<std::string> results = {
      R"({"content":[)" + item + "]}",
      R"( { "content" : [ )" + item + R"( , {"text":"x"} ] , "isError" : false } )",
      R"({"meta":{"deep":[[{"x":"\u0041"}]],"n":-1e-3},"content":[)" + item + "]}",
      R"({"content":[{"type":"text","text":"{\"samples\":{\"\u0061\":{\"value\":\"\\u6E29\",\"quality\":\"good\"}}}"}]})",
      // Repeated members: the last of each counts.
      R"({"content":[{"text":"x"}],"content":[)" + item + "]}",
      R"({"content":[)" + item + R"(],"content":[]})",
      R"({"content":[{"text":")" + good + R"(","text":"{\"samples\":{}}"}]})",
      R"({"content":[{"text":")" + good + R"(","text":5}]})",
      R"({"content":[{"text":5,"text":")" + good + R"("}]})",
      R"({"content":[)" + item + R"(],"isError":true,"isError":false})",
      R"({"content":[)" + item + R"(],"isError":false,"isError":true})",
      // Flagged errors, with and without their text.
      R"({"content":[{"type":"text","text":"设备忙"}],"isError":true})",
      R"({"content":[{"type":"text","text":"a\"b"}],"isError":true})",
      R"({"isError":true})",
      R"({"isError":true,"content":[{"type":"image"}]})",
      R"({"isError":"yes","content":[)" + item + "]}",
      R"({"isError":1,"content":[{"text":5}]})",
      // No text where it is looked for.
      R"({"content":[{"type":"text"}]})",
      R"({"content":[]})",
      R"({"content":["x",)" + item + "]}",
      R"({"content":{"text":"x"}})",
      R"({"content":null})",
      R"({})",
      "[]",
      "null",
      R"("text")",
      // Texts that do not read as an answer.
      R"({"content":[{"text":"oops"}]})",
      R"({"content":[{"text":"{\"online\":false,\"error\":\"断开\"}"}]})",
      R"({"content":[{"text":""}]})",
      // Results that are no JSON (the host refuses such lines itself).
      R"({"content":[)",
      R"({"content":[{"text":"x"}]} x)",
      "[1,",
      "[] []",
      R"({"content":[{"text":"\uD800","text":"{\"samples\":{}}"}]})",
      R"({"content":[{"text":"\uD800"}]})",
      R"({"content":[{"text":"\uDC00x","text":5}],"isError":true})",
      R"({"content":[{"text":"a"}],"isError":true,"other":1e400})",
  };
  const std::vector<std::string> names = {"a", "b", "c"};
  const std::string now = "12:34:56";
  for (const std::string& result : results) {
    SCOPED_TRACE(result);
    const auto got = read_driver_result(result, names, now);
    const auto parsed = json::parse_value(result);
    if (!parsed) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().fmt(), "协议解析失败：解析驱动插件返回 JSON 失败：" + parsed.error().text());
      continue;
    }
    const auto answer_value = parse_driver_result(*parsed);
    const auto want = answer_value
                          ? read_driver_answer(*answer_value, names, now)
                          : std::expected<LiveSampleMap, model::CollectError>(std::unexpected(answer_value.error()));
    ASSERT_EQ(got.has_value(), want.has_value()) << (want ? "" : want.error().fmt());
    if (want) {
      EXPECT_EQ(*got, *want);
    } else {
      EXPECT_EQ(got.error().fmt(), want.error().fmt());
    }
  }
}

TEST(DriverQualityTest, Words) {
  const std::vector<std::pair<const char*, Quality>> cases = {
      {R"("0")", Quality::kGood},
      {R"("Good")", Quality::kGood},
      {R"("uncertain")", Quality::kUncertain},
      {R"("NotInited")", Quality::kNotInited},
      {R"("not_exist")", Quality::kNotExist},
      {R"("notformat")", Quality::kNotFormat},
      {R"("disconnect")", Quality::kDeviceDisconnect},
      {R"("OFFLINE")", Quality::kDeviceDisconnect},
      {R"("1")", Quality::kBad},
      {R"("")", Quality::kBad},
      {"true", Quality::kBad},
  };
  EXPECT_EQ(driver_quality(nullptr), Quality::kBad);
  for (const auto& [text, q] : cases) {
    const json::Value v = parse(text);
    EXPECT_EQ(driver_quality(&v), q) << text;
  }
}

TEST(DriverReadTest, ArgumentsTimeoutAndCall) {
  EXPECT_EQ(driver_read_timeout(100), std::chrono::milliseconds(500));
  EXPECT_EQ(driver_read_timeout(60000), std::chrono::milliseconds(30000));
  EXPECT_EQ(driver_read_timeout(2500), std::chrono::milliseconds(2500));

  model::TagDef t;
  t.name = "T1";
  t.address = "  40001 ";
  t.data_type = model::TagDataType::kInt;
  const std::vector<model::TagDef> tags = {t};
  model::ChannelConfig ch;
  ch.id = "plc1";
  ch.kind = model::ChannelKind::kPluginDriver;
  ch.plugin_id = "modbus";
  ch.timeout_ms = 100;
  ch.params = parse(R"({"host":"h"})");

  testing::FakePluginHost host;
  host.add_driver("modbus", "modbus-tcp");
  host.script("read", text_result(R"({"samples":{"T1":{"value":3,"quality":"good"}}})"));
  core::AsyncRuntime runtime(1, 1);
  auto r = runtime.block_on(read_driver_channel(ch, {"T1", "X"}, tags, host, {}));
  ASSERT_TRUE(r.has_value()) << r.error().fmt();
  EXPECT_EQ(r->at("T1").value, model::PointValue(3.0));
  EXPECT_EQ(r->at("X").quality, Quality::kNotExist);
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].tool, "read");
  EXPECT_EQ(host.calls[0].timeout, std::chrono::milliseconds(500));
  EXPECT_EQ(json::to_compact(host.calls[0].arguments),
            R"({"channel_id":"plc1","params":{"host":"h"},"tags":[{"address":"40001","data_type":"int","name":"T1"},)"
            R"({"address":"","data_type":"float","name":"X"}]})");

  host.script("read", core::fail("进程未启动", core::ErrorKind::kPeer));
  r = runtime.block_on(read_driver_channel(ch, {"T1"}, tags, host, {}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().fmt(), "通讯断开或超时：进程未启动");
}

model::ChannelConfig channel(std::string id, model::ChannelKind kind, std::string_view params, bool enabled = true) {
  model::ChannelConfig c;
  c.id = std::move(id);
  c.kind = kind;
  c.enabled = enabled;
  c.params = parse(params);
  return c;
}

TEST(ResolveDriverTest, Table) {
  testing::FakePluginHost host;
  model::ProtocolMeta meta;
  meta.protocol = "modbus-tcp";
  meta.display_name = "Modbus";
  model::ProtocolParamSpec hostp;
  hostp.key = "host";
  hostp.label = "主机";
  hostp.required = true;
  meta.conn_params.push_back(hostp);
  host.add_driver("modbus", "modbus-tcp", true, true, meta);
  host.add_driver("off", "x", false);
  using K = model::ChannelKind;
  auto driver = [](std::string plugin, std::string protocol) {
    model::ChannelConfig c = channel("plc1", K::kPluginDriver, "{}");
    c.plugin_id = std::move(plugin);
    c.protocol = std::move(protocol);
    return c;
  };
  model::ChannelConfig no_plugin = channel("plc1", K::kPluginDriver, "{}");
  const std::vector<std::pair<model::ChannelConfig, std::vector<std::string>>> cases = {
      {channel("s1", K::kSim, "5"), {}},
      {channel("gw", K::kZentra, "{}"), {"缺少必填连接参数「ZENTRA 地址」(base_url)"}},
      {channel("gw", K::kZentra, "{}", false), {}},
      {channel("Bad Id", K::kSim, "{}"), {}},
      {no_plugin, {}},
      {driver("off", ""), {"找不到已启用的采集驱动插件「off」，请先在「插件」页安装并启用该驱动插件"}},
      {driver("none", ""), {"找不到已启用的采集驱动插件「none」，请先在「插件」页安装并启用该驱动插件"}},
      {driver("modbus", "s7"),
       {"通道协议「s7」与插件「modbus」声明的协议「modbus-tcp」不一致", "缺少必填连接参数「主机」(host)"}},
      {driver("modbus", "modbus-tcp"), {"缺少必填连接参数「主机」(host)"}},
  };
  for (const auto& [c, expected] : cases) {
    const auto got = resolve_driver(c, host);
    if (c.id == "Bad Id" || (c.kind == K::kPluginDriver && !c.plugin_id)) {
      // normalisation's own single message
      ASSERT_EQ(got.size(), 1u) << c.id;
      EXPECT_EQ(got[0], model::normalize_channel(c).error().message());
    } else {
      EXPECT_EQ(got, expected) << c.id << " " << c.protocol;
    }
  }
}

}  // namespace
}  // namespace vexa::collect
