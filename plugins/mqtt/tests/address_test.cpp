#include "plugins/mqtt/src/address.hpp"

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"

namespace vexa::plugin::mqtt {
namespace {

struct AddressCase {
  const char* text;
  const char* topic;  // nullptr: refused
  const char* path;
  const char* error;  // a part of the refusal
};

TEST(Address, TopicsPathsAndWildcards) {
  const AddressCase cases[] = {
      {"plant/line1/meter7", "plant/line1/meter7", "", nullptr},
      {"  plant/m7  ", "plant/m7", "", nullptr},
      {"plant/line1/meter7#$.power.kw", "plant/line1/meter7", "$.power.kw", nullptr},
      {"a/b#$['kw h'][2]", "a/b", "$['kw h'][2]", nullptr},
      {"a/b#$", "a/b", "$", nullptr},
      {"site/+", nullptr, nullptr, "通配符 +"},
      {"site/#", nullptr, nullptr, "通配符 #"},
      {"#", nullptr, nullptr, "缺少 MQTT 主题"},
      {"", nullptr, nullptr, "缺少 MQTT 主题"},
      {"a/b#$.", nullptr, nullptr, "写法不对"},
      {"a/b#$[x]", nullptr, nullptr, "写法不对"},
      {"a/b#$.a[1", nullptr, nullptr, "写法不对"},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto a = parse_address(c.text);
    if (c.topic == nullptr) {
      ASSERT_FALSE(a.has_value());
      EXPECT_NE(a.error().find(c.error), std::string::npos) << a.error();
      continue;
    }
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(a->topic, c.topic);
    EXPECT_EQ(a->path_text, c.path);
  }
}

DataType data_type_of(std::string_view word) {
  if (word == "int") return DataType::kInt;
  if (word == "bool") return DataType::kBool;
  if (word == "string") return DataType::kString;
  return DataType::kFloat;
}

struct PayloadCase {
  const char* address;
  const char* type;
  const char* payload;
  const char* value;   // the decoded value as compact JSON; nullptr: no value
  const char* reason;  // the reason when there is none
};

TEST(Payload, PlainAndJsonPathValuesByDataType) {
  const PayloadCase cases[] = {
      {"m", "float", "12.5", "12.5", nullptr},
      {"m", "float", " 7 \n", "7.0", nullptr},
      {"m", "int", "-3", "-3.0", nullptr},
      {"m", "float", "abc", nullptr, "「abc」不是数值"},
      {"m", "float", "", nullptr, "「」不是数值"},
      {"m", "float", "nan", nullptr, "不是数值"},
      {"m", "bool", "true", "true", nullptr},
      {"m", "bool", "0", "false", nullptr},
      {"m", "bool", "FALSE", "false", nullptr},
      {"m", "bool", "yes", nullptr, "「yes」不是布尔值"},
      {"m", "string", "运行中", "\"运行中\"", nullptr},
      {"m", "string", "{\"a\":1}", "\"{\\\"a\\\":1}\"", nullptr},
      {"m", "string", "\xff\xfe", nullptr, "不是 UTF-8 文本"},
      {"m#$.power.kw", "float", R"({"power":{"kw":3.25}})", "3.25", nullptr},
      {"m#$.power.kw", "float", R"({"power":{"kw":"4.5"}})", "4.5", nullptr},
      {"m#$.power.kw", "float", R"({"power":{"kva":1}})", nullptr, "消息里没有「$.power.kw」"},
      {"m#$.power.kw", "float", R"({"power":{"kw":null}})", nullptr, "「null」不是数值"},
      {"m#$.power.kw", "float", R"({"power":{"kw":{"v":1}}})", nullptr, "不是数值"},
      {"m#$.power.kw", "float", "12.5", nullptr, "消息里没有「$.power.kw」"},
      {"m#$.power.kw", "float", "not json", nullptr, "消息不是 JSON，取不到「$.power.kw」"},
      {"m#$.v[1]", "int", R"({"v":[1,2,3]})", "2.0", nullptr},
      {"m#$.v[3]", "int", R"({"v":[1,2,3]})", nullptr, "消息里没有「$.v[3]」"},
      {"m#$['a.b']", "float", R"({"a.b":8})", "8.0", nullptr},
      {"m#$.on", "bool", R"({"on":true})", "true", nullptr},
      {"m#$.on", "bool", R"({"on":1})", "true", nullptr},
      {"m#$.on", "bool", R"({"on":"false"})", "false", nullptr},
      {"m#$.on", "bool", R"({"on":"maybe"})", nullptr, "「maybe」不是布尔值"},
      {"m#$.state", "string", R"({"state":"运行"})", "\"运行\"", nullptr},
      {"m#$.state", "string", R"({"state":42})", "\"42\"", nullptr},
      {"m#$", "float", "5", "5.0", nullptr},
  };
  for (const PayloadCase& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.type + " " + c.payload);
    const auto address = parse_address(c.address);
    ASSERT_TRUE(address.has_value());
    const auto v = decode_payload(c.payload, *address, data_type_of(c.type));
    if (c.value == nullptr) {
      ASSERT_FALSE(v.has_value()) << core::json::to_compact(*v);
      EXPECT_NE(v.error().find(c.reason), std::string::npos) << v.error();
      continue;
    }
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(core::json::to_compact(*v), c.value);
  }
}

TEST(Payload, LongPayloadIsShortenedInTheReason) {
  const auto v = decode_payload(std::string(500, 'x'), *parse_address("m"), DataType::kFloat);
  ASSERT_FALSE(v.has_value());
  EXPECT_LT(v.error().size(), 80u);
  EXPECT_NE(v.error().find("…"), std::string::npos);
}

}  // namespace
}  // namespace vexa::plugin::mqtt
