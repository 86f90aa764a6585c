/*
 * Covers the description of a protocol: how it is written as JSON, how driver declarations are
 * read, and how parameter type words are parsed. The written forms show which optional members are
 * left out and which appear as null. The reading tests separate undeclared keys that are skipped
 * from those that are refused. Secret parameters are followed from the declaration to the list of
 * their keys and back into the written form.
 */
#include "vexa-model/src/protocol_meta.hpp"

#include <string>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"

namespace vexa::model {
namespace {

// The writer adds members to an object that is already open, so the braces are supplied here.
std::string members_of(const ProtocolMeta& meta) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  write_protocol_meta_members(w, meta);
  w.end_object();
  return out;
}

TEST(ProtocolMetaTest, BuiltInForms) {
  // The whole text is compared, which also shows that empty areas and steps are left out of the
  // address rule.
  EXPECT_EQ(
      members_of(sim_protocol_meta()),
      R"({"protocol":"sim","display_name":"内置工业仿真","description":"无需外部设备即可按工艺物理规律生成实时值与趋势，适合建模演示与离线演练。",)"
      R"("conn_params":[],"data_types":["float","int","bool","string"],)"
      R"("address_rule":{"pattern":"","hint":"内置仿真模式按点位名称自动生成仿真数据，地址可留空。","required":false},)"
      R"("supports_browse":false})");
  const std::string gw = members_of(gateway_protocol_meta());
  EXPECT_NE(gw.find(R"("conn_params":[{"key":"base_url","label":"ZENTRA 地址","type":"string","required":true,)"
                    R"("default":"http://192.168.1.100:8080","hint":"例如 http://192.168.1.100:8080"}])"),
            std::string::npos)
      << gw;
  // The closing brace in the pattern pins supports_browse as the last member.
  EXPECT_NE(gw.find(R"("supports_browse":true})"), std::string::npos);
}

TEST(ProtocolMetaTest, OptionalMembersAreLeftOutOrNull) {
  ProtocolMeta m;
  m.protocol = "demo";
  m.display_name = "Demo";
  ProtocolParamSpec p;
  p.key = "port";
  p.label = "Port";
  p.type = ParamType::kInt;
  // Only min is set, so max has to be missing from the text; an unset address rule, by contrast,
  // is written as null.
  p.min = -1;
  m.conn_params.push_back(p);
  EXPECT_EQ(members_of(m), R"({"protocol":"demo","display_name":"Demo","description":"",)"
                           R"("conn_params":[{"key":"port","label":"Port","type":"int","required":false,"min":-1}],)"
                           R"("data_types":[],"address_rule":null,"supports_browse":false})");
  AddressRuleSpec rule;
  // The fourth and fifth values are the lower and upper offset limits. The upper one is unset and
  // therefore missing from the text expected below, while the lower limit 0 is written because it
  // is set.
  rule.areas.push_back({"M", "位", {TagDataType::kBool}, 0, std::nullopt, true, 7});
  rule.step_by_type["int"] = 2;
  m.conn_params.clear();
  m.address_rule = rule;
  EXPECT_NE(members_of(m).find(R"("address_rule":{"pattern":"","hint":"","areas":[{"code":"M","label":"位",)"
                               R"("allowed_types":["bool"],"min_offset":0,"allow_bit":true,"max_bit":7}],)"
                               R"("step_by_type":{"int":2},"required":false})"),
            std::string::npos);
}

TEST(ProtocolMetaTest, ReadsDriverDeclarations) {
  // A null browse reads as absent, and lists and the address rule may be omitted.
  auto minimal = json::read_text<DriverSpec>(
      R"({"protocol":"demo","probe":"p","read":"r","browse":null,"protocol_meta":{"protocol":"demo","display_name":"Demo","note":1}})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().text();
  EXPECT_FALSE(minimal->browse.has_value());
  EXPECT_TRUE(minimal->protocol_meta.conn_params.empty());
  EXPECT_FALSE(minimal->protocol_meta.address_rule.has_value());

  // Each text has the required code and label, so the refusal comes from its last member: a bit
  // limit of 256, a negative offset, or a type word with a capital.
  const std::vector<const char*> refused = {
      R"({"code":"M","label":"x","max_bit":256})",
      R"({"code":"M","label":"x","min_offset":-1})",
      R"({"code":"M","label":"x","allowed_types":["Float"]})",
  };
  for (const char* text : refused) EXPECT_FALSE(json::read_text<AddressAreaSpec>(text).has_value()) << text;
  // Limits are integers, so 1.0 is refused although its value is whole.
  EXPECT_FALSE(json::read_text<ProtocolParamSpec>(R"({"key":"k","label":"l","min":1.0})").has_value());
  EXPECT_FALSE(json::read_text<AddressRuleSpec>(R"({"step_by_type":{"float":-2}})").has_value());
  auto rule = json::read_text<AddressRuleSpec>("{}");
  ASSERT_TRUE(rule.has_value());
  EXPECT_FALSE(rule->required);
  // A null default reads as no default, and a parameter without a type is taken as a string.
  auto param = json::read_text<ProtocolParamSpec>(R"({"key":"host","label":"Host","default":null})");
  ASSERT_TRUE(param.has_value());
  EXPECT_EQ(param->type, ParamType::kString);
  EXPECT_FALSE(param->default_value.has_value());
  EXPECT_FALSE(param->secret);
}

TEST(ProtocolMetaTest, ASecretParameterIsMarkedAndNamed) {
  auto meta = json::read_text<ProtocolMeta>(
      R"({"protocol":"demo","display_name":"Demo","conn_params":[{"key":"user","label":"用户"},)"
      R"({"key":"password","label":"密码","secret":true},{"key":"token","label":"令牌","secret":true}]})");
  ASSERT_TRUE(meta.has_value()) << meta.error().text();
  // The keys come back in declared order, and "user" is absent because it is not marked secret.
  EXPECT_EQ(secret_param_keys(*meta), (std::vector<std::string>{"password", "token"}));
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  write_protocol_meta_members(w, *meta);
  w.end_object();
  EXPECT_NE(out.find(R"({"key":"password","label":"密码","type":"string","required":false,"secret":true})"),
            std::string::npos)
      << out;
  // The brace right after "required" proves that no "secret":false is written for an ordinary
  // parameter.
  EXPECT_NE(out.find(R"({"key":"user","label":"用户","type":"string","required":false})"), std::string::npos)
      << "written only when set";
}

TEST(ProtocolMetaTest, OnlyTheDriverDeclarationRefusesUndeclaredKeys) {
  // Places an undeclared "note" at each nested level: the description, a parameter, the address
  // rule and an area.
  const std::string meta = R"("protocol_meta":{"protocol":"d","display_name":"D","note":1,)"
                           R"("conn_params":[{"key":"k","label":"l","note":1}],)"
                           R"("address_rule":{"note":1,"areas":[{"code":"M","label":"m","note":1}]}})";
  auto skipped = json::read_text<DriverSpec>(R"({"protocol":"d","probe":"p","read":"r",)" + meta + "}");
  ASSERT_TRUE(skipped.has_value()) << skipped.error().text();
  EXPECT_EQ(skipped->protocol_meta.address_rule->areas.at(0).code, "M");

  // "read" and "protocol_meta" are missing too, but the undeclared key is met first and ends the
  // reading. Column 22 is the closing quote of "note".
  auto refused = json::read_text<DriverSpec>(R"({"protocol":"d","note":"x","probe":"p"})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "unknown field `note`, expected one of `protocol`, `probe`, `read`, `browse`, `protocol_meta` "
            "at line 1 column 22");
  EXPECT_EQ(refused.error().reason, json::ReadReason::kUnknownField);
}

TEST(ProtocolMetaTest, ParameterTypeWords) {
  EXPECT_EQ(param_type_from_str("enum"), ParamType::kEnum);
  EXPECT_EQ(param_type_from_str("string"), ParamType::kString);
  // Words are matched exactly: neither capitals nor a leading space are forgiven, and an empty
  // word is not taken as the default string type.
  for (const char* word : {"Enum", " int", ""}) {
    auto r = param_type_from_str(word);
    ASSERT_FALSE(r.has_value()) << word;
    EXPECT_EQ(r.error().message(),
              "unknown variant `" + std::string(word) + "`, expected one of `string`, `int`, `bool`, `enum`");
    EXPECT_EQ(r.error().kind(), ErrorKind::kInvalid);
  }
}

}  // namespace
}  // namespace vexa::model
