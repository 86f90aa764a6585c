/*
 * Checks the messages produced when connection parameters and point addresses are compared with a
 * protocol's description. Parameter checks return a list with one entry per problem, and address
 * checks return the first problem or nothing. Two made-up protocols supply the limits, and the
 * built-in ones are checked alongside them. Messages are compared in full, so a change in wording
 * fails here too.
 */
#include "vexa-model/src/protocol_check.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_reader.hpp"

namespace vexa::model {
namespace {

json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  // A text that fails to parse is reported and then replaced by null, so the caller can go on
  // without dereferencing an error.
  return v ? *v : json::Value();
}

ProtocolParamSpec param(std::string key, ParamType type, bool required) {
  ProtocolParamSpec p;
  p.key = key;
  // The label differs from the key so that the expected messages show which of the two is printed
  // where.
  p.label = "L" + key;
  p.type = type;
  p.required = required;
  return p;
}

ProtocolMeta demo_meta() {
  ProtocolMeta m;
  m.protocol = "demo";
  m.display_name = "Demo";
  m.conn_params.push_back(param("host", ParamType::kString, true));
  ProtocolParamSpec port = param("port", ParamType::kInt, false);
  port.min = 1;
  port.max = 10;
  m.conn_params.push_back(port);
  m.conn_params.push_back(param("tls", ParamType::kBool, false));
  ProtocolParamSpec mode = param("mode", ParamType::kEnum, false);
  // The second choice holds a quote mark, which shows that the list of allowed values is printed
  // with escapes.
  mode.values = {"a", "b\"c"};
  m.conn_params.push_back(mode);
  // An enum without listed values accepts any string, as the "whatever" row shows.
  m.conn_params.push_back(param("any", ParamType::kEnum, false));
  return m;
}

TEST(CheckConnParamsTest, GatewayAddress) {
  const ProtocolMeta gw = gateway_protocol_meta();
  // Missing, null and blank all count as not filled in, whereas the number 5 counts as filled in
  // with the wrong type. Parameters that are no object at all are treated as empty.
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"{}", {"缺少必填连接参数「ZENTRA 地址」(base_url)"}},
      {R"({"base_url":"   "})", {"缺少必填连接参数「ZENTRA 地址」(base_url)"}},
      {R"({"base_url":null})", {"缺少必填连接参数「ZENTRA 地址」(base_url)"}},
      {R"({"base_url":5})", {"参数「ZENTRA 地址」(base_url) 应为字符串"}},
      {R"({"base_url":"http://h:1","other":1})", {}},
      {"[1]", {"缺少必填连接参数「ZENTRA 地址」(base_url)"}},
  };
  for (const auto& [params, expected] : cases) EXPECT_EQ(check_conn_params(gw, parse(params)), expected) << params;
}

TEST(CheckConnParamsTest, TypesAndBounds) {
  const ProtocolMeta m = demo_meta();
  // Problems come in the order the parameters are declared. The port limits are 1 and 10, so 0 and
  // 11 fall just outside. 9223372036854775808 is one more than a signed 64-bit integer can hold,
  // so it is refused as an integer rather than as too large.
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {R"({"host":"h"})", {}},
      {R"({"host":"h","port":0})", {"参数「Lport」(port) 不能小于 1"}},
      {R"({"host":"h","port":11})", {"参数「Lport」(port) 不能大于 10"}},
      {R"({"host":"h","port":3.5})", {"参数「Lport」(port) 应为整数"}},
      {R"({"host":"h","port":"5"})", {"参数「Lport」(port) 应为整数"}},
      {R"({"host":"h","port":-3})", {"参数「Lport」(port) 不能小于 1"}},
      {R"({"host":"h","port":9223372036854775808})", {"参数「Lport」(port) 应为整数"}},
      {R"({"host":"h","port":"  "})", {"参数「Lport」(port) 应为整数"}},
      {R"({"host":"h","tls":"true"})", {"参数「Ltls」(tls) 应为布尔值"}},
      {R"({"host":"h","mode":1})", {"参数「Lmode」(mode) 应为字符串选项"}},
      {R"({"host":"h","mode":"c"})", {R"(参数「Lmode」(mode) 值「c」无效，允许：["a", "b\"c"])"}},
      {R"({"host":"h","mode":" a"})", {R"(参数「Lmode」(mode) 值「 a」无效，允许：["a", "b\"c"])"}},
      {R"({"host":"h","any":"whatever"})", {}},
      {R"({"port":0,"tls":1})",
       {"缺少必填连接参数「Lhost」(host)", "参数「Lport」(port) 不能小于 1", "参数「Ltls」(tls) 应为布尔值"}},
      {"7", {"缺少必填连接参数「Lhost」(host)"}},
  };
  for (const auto& [params, expected] : cases) EXPECT_EQ(check_conn_params(m, parse(params)), expected) << params;
}

ProtocolMeta plc_meta() {
  ProtocolMeta m;
  m.display_name = "PLC";
  // String is left out on purpose of the cases below: it is the type this protocol does not
  // support.
  m.data_types = {TagDataType::kFloat, TagDataType::kBool, TagDataType::kInt};
  AddressRuleSpec rule;
  rule.hint = "如 DB1.0";
  rule.required = true;
  AddressAreaSpec d{"D", "数据寄存器", {}, std::nullopt, std::nullopt, false, std::nullopt};
  AddressAreaSpec db{"DB", "数据块", {}, 0, 100, false, std::nullopt};
  AddressAreaSpec m_area{"M", "位存储", {TagDataType::kBool, TagDataType::kInt}, std::nullopt, std::nullopt, true, 7};
  // D stands before DB, so taking the first matching prefix would read "DB10" as area D with
  // offset "B10". The longer code has to win whatever the order.
  rule.areas = {d, db, m_area};
  m.address_rule = rule;
  return m;
}

TEST(CheckAddressTest, Areas) {
  const ProtocolMeta m = plc_meta();
  using T = TagDataType;
  // The data type is checked before the address, so an empty address with a string type reports
  // the type. "M10.8" breaks the area's bit limit of 7, while "M10.300" is already outside the
  // range for a bit number.
  const std::vector<std::tuple<const char*, T, std::optional<std::string>>> cases = {
      {"DB10", T::kFloat, std::nullopt},
      {" DB10 ", T::kFloat, std::nullopt},
      {"D10x", T::kFloat, std::nullopt},  // no bounds: any offset text
      {"DB", T::kFloat, "地址「DB」缺少偏移量（如 DB1.0）"},
      {"DB1A", T::kFloat, "地址「DB1A」的偏移量「1A」须为纯数字（如 DB1.0）"},
      {"DB200", T::kFloat, "地址「DB200」偏移量 200 大于区域「数据块」上限 100"},
      {"DB99999999999999999999", T::kFloat, "地址「DB99999999999999999999」的偏移量超出数字范围"},
      {"DB1.2", T::kBool, "数据区「数据块」不支持位偏移「.2」"},
      {"M10.3", T::kBool, std::nullopt},
      {"M10.8", T::kBool, "地址「M10.8」的位偏移 .8 超过上限 .7"},
      {"M10.3", T::kInt, "带位偏移的地址「M10.3」仅可用于布尔（bool）类型，当前为「int」"},
      {"M10.", T::kBool, "地址「M10.」的位偏移「.」须为数字"},
      {"M10.300", T::kBool, "地址「M10.300」的位偏移超出范围"},
      {"M10", T::kFloat, "数据区「位存储」不支持数据类型「float」（仅支持：bool / int）"},
      {"X1", T::kFloat, "地址「X1」不属于协议「PLC」的合法数据区（允许：数据寄存器 / 数据块 / 位存储；如 DB1.0）"},
      {"40 001", T::kFloat, "协议地址「40 001」不能包含空格或换行"},
      {"D1\u30001", T::kFloat, "协议地址「D1\u30001」不能包含空格或换行"},
      {"   ", T::kFloat, "协议「PLC」要求填写协议地址（格式：如 DB1.0）"},
      {"", T::kString, "协议「PLC」不支持数据类型「string」"},
  };
  for (const auto& [address, type, expected] : cases) EXPECT_EQ(check_address(m, address, type), expected) << address;
}

TEST(CheckAddressTest, RulesWithoutAreas) {
  ProtocolMeta m = plc_meta();
  m.address_rule->areas.clear();
  // With an empty hint, the message loses its bracketed format example.
  m.address_rule->hint.clear();
  EXPECT_EQ(check_address(m, "", TagDataType::kFloat), "协议「PLC」要求填写协议地址");
  EXPECT_EQ(check_address(m, "anything", TagDataType::kFloat), std::nullopt);
  // Without a rule, even an address with a space passes, but the data type is still checked.
  m.address_rule.reset();
  EXPECT_EQ(check_address(m, "a b", TagDataType::kFloat), std::nullopt);
  EXPECT_EQ(check_address(m, "", TagDataType::kString), "协议「PLC」不支持数据类型「string」");
  for (const ProtocolMeta& builtin : {sim_protocol_meta(), gateway_protocol_meta()}) {
    EXPECT_EQ(check_address(builtin, "", TagDataType::kString), std::nullopt);
    EXPECT_EQ(check_address(builtin, "40001", TagDataType::kBool), std::nullopt);
  }
}

}  // namespace
}  // namespace vexa::model
