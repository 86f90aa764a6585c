// The driver program over its stdio session against the fixture device, a
// real Modbus TCP server (libmodbus) on a free loopback port.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugins/modbus-tcp/src/links.hpp"
#include "plugins/modbus-tcp/tests/program_fixture.hpp"
#include "vexa-core/src/json_document.hpp"

namespace vexa::plugin::modbus::testing {
namespace {

using namespace std::chrono_literals;

struct Tag {
  const char* name;
  const char* address;
  const char* data_type;
};

json::Value read_args(const json::Value& params, const std::vector<Tag>& tags) {
  json::Array list;
  for (const Tag& t : tags) {
    json::Object o;
    o.insert_or_assign("address", t.address);
    o.insert_or_assign("data_type", t.data_type);
    o.insert_or_assign("name", t.name);
    list.emplace_back(std::move(o));
  }
  json::Object args;
  args.insert_or_assign("params", params);
  args.insert_or_assign("tags", std::move(list));
  return args;
}

json::Value params_only(const json::Value& params, json::Object extra = {}) {
  extra.insert_or_assign("params", params);
  return extra;
}

std::string text(const json::Value* v) {
  return v == nullptr ? "(none)" : v->kind() == json::Kind::kString ? v->as_string() : json::to_compact(*v);
}

// The registers of the main fixture device.
std::vector<std::string> registers() {
  return {
      "--hr", "0=1234,0xFFFE",     // int16 1234; 0xFFFE: -2 / 65534
      "--hr", "10=0x4148,0",       // float32 12.5
      "--hr", "20=0x86A0,1",       // int32 100000, low word first
      "--hr", "30=0,1,0,2",        // int64 4294967298
      "--hr", "40=0x4004,0,0,0",   // float64 2.5
      "--hr", "50=8",              // bit 3 set
      "--hr", "60=0x4142,0x4300",  // "ABC"
      "--hr", "70=215",            // 21.5 at scale 1/10
      "--ir", "7=42",
      "--co", "0=0,1",
      "--di", "3=1",
  };
}

struct FormCase {
  Tag tag;
  const char* value;  // compact JSON of the value
};

// Every address form and data type, read in one call.
const FormCase kForms[] = {
    {{"hr_int16", "HR:0:int16", "int"}, "1234"},
    {{"numbered_int", "40001", "int"}, "1234"},
    {{"six_digits", "400002", "int"}, "-2"},
    {{"hr_uint16", "HR:1:uint16", "int"}, "65534"},
    {{"hr_float32", "HR:10:float32", "float"}, "12.5"},
    {{"numbered_float", "40011", "float"}, "12.5"},
    {{"int32_swap", "HR:20:int32:swap", "int"}, "100000"},
    {{"uint32", "HR:20:uint32", "int"}, "2258632705"},
    {{"int64", "HR:30:int64", "int"}, "4294967298"},
    {{"float64", "HR:40:float64", "float"}, "2.5"},
    {{"bit_set", "HR:50.3", "bool"}, "true"},
    {{"bit_clear", "HR:50.2", "bool"}, "false"},
    {{"numbered_bit", "40051.3", "bool"}, "true"},
    {{"register_as_bool", "40001", "bool"}, "true"},
    {{"string", "HR:60:string2", "string"}, "\"ABC\""},
    {{"number_as_text", "HR:0:uint16", "string"}, "\"1234\""},
    {{"scaled", "HR:70:int16:scale=1/10", "float"}, "21.5"},
    {{"scaled_shifted", "HR:70:int16:scale=0.1:offset=-1", "float"}, "20.5"},
    {{"ir", "IR:7:uint16", "int"}, "42"},
    {{"numbered_ir", "30008", "int"}, "42"},
    {{"coil", "CO:1", "bool"}, "true"},
    {{"numbered_coil_off", "00001", "bool"}, "false"},
    {{"numbered_coil_on", "00002", "bool"}, "true"},
    {{"discrete_input", "DI:3", "bool"}, "true"},
    {{"numbered_di", "10004", "bool"}, "true"},
};

TEST(DriverProgramTest, ReadsEveryAddressFormInOneRequestPerArea) {
  Device device(registers());
  DriverProgram driver;
  std::vector<Tag> tags;
  for (const FormCase& c : kForms) tags.push_back(c.tag);
  const json::Value answer = driver.call("read", read_args(device_params(device.port()), tags));
  const json::Value* samples = answer.find("samples");
  ASSERT_NE(samples, nullptr) << text(&answer);
  for (const FormCase& c : kForms) {
    const json::Value* s = samples->find(c.tag.name);
    ASSERT_NE(s, nullptr) << c.tag.name;
    EXPECT_EQ(text(s->find("quality")), "good") << c.tag.name << ": " << text(s);
    const json::Value* v = s->find("value");
    EXPECT_EQ(v == nullptr ? "(none)" : json::to_compact(*v), c.value) << c.tag.name;
  }
  EXPECT_EQ(answer.find("online"), nullptr);
  // HR 0..70 in one request (gaps of at most 10), and one each for IR, CO, DI.
  EXPECT_EQ(device.function_codes(), (std::multiset<int>{1, 2, 3, 4}));
}

struct BadCase {
  Tag tag;
  const char* quality;
  const char* reason;  // a part of the sample's error
};

TEST(DriverProgramTest, AnswersEveryTagWithItsReason) {
  Device device({"--size", "200", "--hr", "150=5,6", "--hr", "195=7"});
  DriverProgram driver;
  const BadCase cases[] = {
      {{"good", "HR:150", "int"}, "good", ""},
      {{"beyond_the_map", "HR:205", "int"}, "bad", "Modbus 异常 2：非法数据地址"},
      // 195 and 199 are read through the end of the map together with 201,
      // which the device refuses; read alone, they are good.
      {{"before_the_end", "HR:195", "int"}, "good", ""},
      {{"at_the_end", "HR:199", "int"}, "good", ""},
      {{"after_the_end", "HR:201", "int"}, "bad", "非法数据地址"},
      {{"no_area", "XR:1", "int"}, "bad", "数据区须是 CO、DI、IR 或 HR"},
      {{"zero_based_numbered", "40000", "int"}, "bad", "从 1 数起"},
      {{"bit_of_an_int", "HR:150.1", "int"}, "bad", "只能用于 bool"},
      {{"empty", "", "float"}, "bad", "没有填写 Modbus 地址"},
  };
  std::vector<Tag> tags;
  for (const BadCase& c : cases) tags.push_back(c.tag);
  const json::Value answer = driver.call("read", read_args(device_params(device.port()), tags));
  const json::Value* samples = answer.find("samples");
  ASSERT_NE(samples, nullptr) << text(&answer);
  for (const BadCase& c : cases) {
    const json::Value* s = samples->find(c.tag.name);
    ASSERT_NE(s, nullptr) << c.tag.name;
    EXPECT_EQ(text(s->find("quality")), c.quality) << c.tag.name << ": " << text(s);
    if (*c.reason != '\0') {
      EXPECT_NE(text(s->find("error")).find(c.reason), std::string::npos) << c.tag.name << ": " << text(s);
    }
  }
  EXPECT_EQ(text(samples->find("good")->find("value")), "5");
}

TEST(DriverProgramTest, AnUnreachableDeviceIsOfflineWithItsReason) {
  Device stopped({});
  const int port = stopped.port();
  stopped.stop();
  Device silent({"--silent"});
  DriverProgram driver;
  struct Case {
    const char* what;
    json::Value params;
    const char* reason;
  };
  json::Object short_wait;
  short_wait.insert_or_assign("timeout_ms", 300);
  const Case cases[] = {
      {"nothing listens", device_params(port), "连接被拒绝"},
      {"the device never answers", device_params(silent.port(), short_wait), "应答超时"},
      {"no host", json::Object(), "缺少「设备地址」"},
  };
  for (const Case& c : cases) {
    const json::Value answer = driver.call("read", read_args(c.params, {{"t", "40001", "int"}}));
    EXPECT_EQ(text(answer.find("online")), "false") << c.what << ": " << text(&answer);
    EXPECT_NE(text(answer.find("error")).find(c.reason), std::string::npos) << c.what << ": " << text(&answer);
    const json::Value* sample = answer.find("samples") == nullptr ? nullptr : answer.find("samples")->find("t");
    ASSERT_NE(sample, nullptr) << c.what;
    EXPECT_NE(text(sample->find("quality")), "good") << c.what;
    EXPECT_EQ(sample->find("value"), nullptr) << c.what;
  }
}

TEST(DriverProgramTest, ReconnectsOnceTheDeviceIsBack) {
  Device device({"--hr", "0=77"});
  DriverProgram driver;
  const json::Value args = read_args(device_params(device.port()), {{"t", "40001", "int"}});
  const auto quality = [&] { return text(driver.call("read", args).find("samples")->find("t")->find("quality")); };
  EXPECT_EQ(quality(), "good");
  device.stop();
  EXPECT_NE(quality(), "good");
  device.start();
  std::string q;
  for (int i = 0; i < 40 && q != "good"; ++i) {
    q = quality();
    if (q != "good") std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(q, "good");
}

// After a failure the link waits before it connects again: a read right
// after a time-out reaches no device; a probe, which a person asked for,
// tries at once.
TEST(DriverProgramTest, ABackOffFollowsAFailure) {
  Device silent({"--silent"});
  DriverProgram driver;
  json::Object short_wait;
  short_wait.insert_or_assign("timeout_ms", 200);
  const json::Value params = device_params(silent.port(), short_wait);
  const json::Value args = read_args(params, {{"t", "40001", "int"}});
  const json::Value first = driver.call("read", args);
  EXPECT_NE(text(first.find("error")).find("应答超时"), std::string::npos) << text(&first);
  EXPECT_EQ(silent.requests(), 1u);
  const json::Value second = driver.call("read", args);
  EXPECT_EQ(text(second.find("error")), text(first.find("error")));
  EXPECT_EQ(silent.requests(), 1u);
  const json::Value probe = driver.call("probe", params_only(params));
  EXPECT_EQ(text(probe.find("online")), "false") << text(&probe);
  EXPECT_EQ(silent.requests(), 2u);
}

TEST(DriverProgramTest, ProbeAndUnitIds) {
  Device gateway({"--unit", "5", "--hr", "0=9"});
  Device stopped({});
  const int port = stopped.port();
  stopped.stop();
  DriverProgram driver;
  struct Case {
    const char* what;
    json::Value params;
    const char* online;
    const char* detail;
  };
  json::Object unit5;
  unit5.insert_or_assign("unit_id", 5);
  json::Object unit1;
  unit1.insert_or_assign("unit_id", 1);
  const Case cases[] = {
      {"the unit behind the gateway", device_params(gateway.port(), unit5), "true", "设备已应答"},
      {"a unit the gateway lacks", device_params(gateway.port(), unit1), "false", "网关目标设备响应失败"},
      {"nothing listens", device_params(port), "false", "连接被拒绝"},
  };
  for (const Case& c : cases) {
    const json::Value answer = driver.call("probe", params_only(c.params));
    EXPECT_EQ(text(answer.find("online")), c.online) << c.what << ": " << text(&answer);
    EXPECT_NE(text(answer.find("detail")).find(c.detail), std::string::npos) << c.what << ": " << text(&answer);
  }
  EXPECT_EQ(text(driver.call("probe", params_only(device_params(gateway.port(), unit5))).find("unit_id")), "5");
  const json::Value read =
      driver.call("read", read_args(device_params(gateway.port(), unit1), {{"t", "40001", "int"}}));
  EXPECT_NE(text(read.find("samples")->find("t")->find("error")).find("Modbus 异常 11"), std::string::npos)
      << text(&read);
  const json::Value good =
      driver.call("read", read_args(device_params(gateway.port(), unit5), {{"t", "40001", "int"}}));
  EXPECT_EQ(text(good.find("samples")->find("t")->find("value")), "9") << text(&good);
}

TEST(DriverProgramTest, BrowseScansOnlyTheRangesAskedFor) {
  Device device({"--size", "200", "--hr", "0=11,12,13", "--co", "0=1,0,1,1"});
  DriverProgram driver;
  const json::Value params = device_params(device.port());

  const json::Value bare = driver.call("browse", params_only(params));
  ASSERT_NE(bare.find("areas"), nullptr) << text(&bare);
  EXPECT_EQ(bare.find("areas")->as_array().size(), 4u);
  EXPECT_TRUE(bare.find("tags")->as_array().empty());
  EXPECT_EQ(device.requests(), 0u);

  json::Object scan;
  scan.insert_or_assign("scan", "HR:0-2;CO:0-3;HR:198-201");
  const json::Value scanned = driver.call("browse", params_only(params, scan));
  std::vector<std::string> addresses;
  for (const json::Value& t : scanned.find("tags")->as_array()) addresses.push_back(t.find("address")->as_string());
  EXPECT_EQ(addresses, (std::vector<std::string>{"HR:0:uint16", "HR:1:uint16", "HR:2:uint16", "CO:0", "CO:1", "CO:2",
                                                 "CO:3", "HR:198:uint16", "HR:199:uint16"}));

  json::Object too_much;
  too_much.insert_or_assign("scan", "HR:0-65535");
  const std::string refused = driver.call_line("browse", params_only(params, too_much));
  EXPECT_NE(refused.find("\"isError\":true"), std::string::npos) << refused;
  EXPECT_NE(refused.find("一次最多扫描 2000 个"), std::string::npos) << refused;
}

// A device that sends its answers one byte every 0.4 s holds up only its
// own channel: another channel's reads are answered while its call is in
// flight, and its own request ends at its timeout_ms.
TEST(DriverProgramTest, ADrippingDeviceHoldsUpOnlyItsOwnChannel) {
  Device dripping({"--drip-ms", "400", "--hr", "0=5"});
  Device healthy({"--hr", "0=7"});
  DriverProgram driver;
  json::Object one_second;
  one_second.insert_or_assign("timeout_ms", 1000);
  const auto sent = std::chrono::steady_clock::now();
  const int slow = driver.send("read", read_args(device_params(dripping.port(), one_second), {{"t", "40001", "int"}}));
  const json::Value healthy_read = read_args(device_params(healthy.port()), {{"t", "40001", "int"}});
  for (int i = 0; i < 5; ++i) {
    const int id = driver.send("read", healthy_read);
    const auto [answered, answer] = driver.next_answer(800ms);
    ASSERT_EQ(answered, id) << "round " << i << ": the healthy channel waits for no other";
    EXPECT_EQ(text(answer.find("samples")->find("t")->find("quality")), "good") << text(&answer);
    EXPECT_EQ(text(answer.find("samples")->find("t")->find("value")), "7");
  }
  const auto [answered, answer] = driver.next_answer();
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_EQ(answered, slow);
  EXPECT_EQ(text(answer.find("online")), "false") << text(&answer);
  EXPECT_NE(text(answer.find("error")).find("应答超时"), std::string::npos) << text(&answer);
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 1600ms) << "a request ends at its timeout_ms, not when the last byte drips in";
}

// Calls of one channel are answered in the order they came.
TEST(DriverProgramTest, CallsOfOneChannelKeepTheirOrder) {
  Device device({"--delay-ms", "20", "--hr", "0=1,2,3,4,5,6"});
  DriverProgram driver;
  std::vector<int> sent;
  for (int i = 0; i < 6; ++i) {
    const std::string address = "HR:" + std::to_string(i);
    sent.push_back(driver.send("read", read_args(device_params(device.port()), {{"t", address.c_str(), "int"}})));
  }
  for (int i = 0; i < 6; ++i) {
    const auto [answered, answer] = driver.next_answer();
    EXPECT_EQ(answered, sent[static_cast<std::size_t>(i)]);
    EXPECT_EQ(text(answer.find("samples")->find("t")->find("value")), std::to_string(i + 1)) << text(&answer);
  }
}

// A caller that names many parameter sets opens no more connections than
// the bound: the link unused longest is closed before a new one opens.
TEST(DriverProgramTest, OpenLinksStayWithinTheBoundWhateverTheParameterSets) {
  Device device({"--hr", "0=3"});
  DriverProgram driver;
  for (int unit = 1; unit <= 90; ++unit) {
    json::Object extra;
    extra.insert_or_assign("unit_id", unit);
    const json::Value answer =
        driver.call("read", read_args(device_params(device.port(), extra), {{"t", "40001", "int"}}));
    ASSERT_EQ(text(answer.find("samples")->find("t")->find("value")), "3") << unit << ": " << text(&answer);
  }
  EXPECT_LE(device.peak_connections(), kMaxLinks);
  EXPECT_GE(device.peak_connections(), kMaxLinks / 2) << "links are kept between reads";
}

// Every exception code a device may answer reads by its name in Chinese,
// an unknown one by its number; a broken answer as such.
TEST(DriverProgramTest, ExceptionsAndBrokenAnswersReadInChinese) {
  Device device({"--exceptions"});
  DriverProgram driver;
  struct Case {
    int code;
    const char* reason;
  } const cases[] = {
      {0, "Modbus 异常 0：未知的异常码 0"},
      {1, "Modbus 异常 1：非法功能"},
      {2, "Modbus 异常 2：非法数据地址"},
      {3, "Modbus 异常 3：非法数据值"},
      {4, "Modbus 异常 4：从站设备故障"},
      {5, "Modbus 异常 5：已确认，正在处理（稍后再读）"},
      {6, "Modbus 异常 6：从站设备忙"},
      {7, "Modbus 异常 7：否定确认（无法执行）"},
      {8, "Modbus 异常 8：存储奇偶校验错误"},
      {9, "Modbus 异常 9：未知的异常码 9"},
      {10, "Modbus 异常 10：网关路径不可用"},
      {11, "Modbus 异常 11：网关目标设备响应失败"},
      {12, "Modbus 异常：未知的异常码（大于 11），或异常应答的格式不对"},
      {255, "Modbus 异常：未知的异常码（大于 11），或异常应答的格式不对"},
  };
  json::Object apart;
  apart.insert_or_assign("max_gap", 0);
  const json::Value params = device_params(device.port(), apart);
  std::vector<std::string> names;
  std::vector<std::string> addresses;
  for (const Case& c : cases) {
    names.push_back("e" + std::to_string(c.code));
    addresses.push_back("HR:" + std::to_string(2 * c.code));
  }
  std::vector<Tag> tags;
  for (std::size_t i = 0; i < names.size(); ++i) tags.push_back({names[i].c_str(), addresses[i].c_str(), "int"});
  const json::Value answer = driver.call("read", read_args(params, tags));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const json::Value* s = answer.find("samples")->find(names[i]);
    ASSERT_NE(s, nullptr) << names[i] << ": " << text(&answer);
    EXPECT_EQ(text(s->find("error")), cases[i].reason) << names[i];
    EXPECT_EQ(text(s->find("quality")), "bad") << names[i];
  }
  const json::Value broken = driver.call("read", read_args(params, {{"t", "HR:600", "int"}}));
  EXPECT_EQ(text(broken.find("error")),
            "应答格式不对（127.0.0.1:" + std::to_string(device.port()) + " 的应答与请求的长度或内容不符）")
      << text(&broken);
}

// No answer is longer than 1 MiB, and a refusal quotes at most 200
// characters of what it refuses.
TEST(DriverProgramTest, AnswersAndTheirQuotesAreBounded) {
  Device device({"--hr", "0=1"});
  DriverProgram driver;
  const std::string long_address = "XR:" + std::string(5000, '9');
  const json::Value refused =
      driver.call("read", read_args(device_params(device.port()), {{"t", long_address.c_str(), "int"}}));
  const std::string reason = text(refused.find("samples")->find("t")->find("error"));
  EXPECT_EQ(reason.find(long_address.substr(0, 201)), std::string::npos) << reason.size();
  EXPECT_NE(reason.find(long_address.substr(0, 200) + "…"), std::string::npos) << reason.substr(0, 300);

  std::vector<std::string> names;
  for (int i = 0; i < 12000; ++i) names.push_back(std::string(80, 'n') + std::to_string(i));
  std::vector<Tag> tags;
  for (const std::string& n : names) tags.push_back({n.c_str(), "XR:1", "int"});
  const std::string line = driver.call_line("read", read_args(device_params(device.port()), tags));
  EXPECT_LT(line.size(), 4096u);
  EXPECT_NE(line.find("\"isError\":true"), std::string::npos) << line.substr(0, 300);
  EXPECT_NE(line.find("超过上限 1048576 字节（1 MiB）"), std::string::npos) << line.substr(0, 300);
}

// No request that writes ever reaches the device, whatever the tools are
// asked: every address form through read, probe, browse of every area.
TEST(DriverProgramTest, OnlyReadingFunctionCodesReachTheDevice) {
  Device device(registers());
  DriverProgram driver;
  const json::Value params = device_params(device.port());
  std::vector<Tag> tags;
  for (const FormCase& c : kForms) tags.push_back(c.tag);
  driver.call("read", read_args(params, tags));
  driver.call("read", read_args(params, {{"w", "HR:0:int16", "int"}, {"x", "HR:300", "int"}, {"y", "CO:500", "bool"}}));
  driver.call("probe", params_only(params));
  json::Object scan;
  scan.insert_or_assign("scan", "CO:0-20;DI:0-20;IR:0-20;HR:0-20;HR:190-210");
  driver.call("browse", params_only(params, scan));
  json::Object write_args;
  write_args.insert_or_assign("value", 1);
  driver.call_line("write_register", params_only(params, write_args));

  const std::multiset<int> codes = device.function_codes();
  EXPECT_EQ(std::set<int>(codes.begin(), codes.end()), (std::set<int>{1, 2, 3, 4}));

  const json::Value list = driver.tools();
  std::vector<std::string> names;
  for (const json::Value& t : list.find("tools")->as_array()) {
    names.push_back(t.find("name")->as_string());
    EXPECT_EQ(text(t.find("annotations")->find("readOnlyHint")), "true") << names.back();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"probe", "read", "browse"}));
}

}  // namespace
}  // namespace vexa::plugin::modbus::testing
