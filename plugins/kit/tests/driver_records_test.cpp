#include "plugins/kit/src/driver_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "vexa-core/src/json_document.hpp"

namespace vexa::driver_kit {
namespace {

// The read request exactly as the server writes it (keys sorted).
constexpr const char* kHostRead = R"({"params":{"host":"10.0.0.5","port":502},"tags":[)"
                                  R"({"address":"40001","data_type":"int","name":"T1"},)"
                                  R"({"address":"","data_type":"float","name":"未定义"},)"
                                  R"({"address":"HR:10.3","data_type":"bool","name":"门"}]})";

TEST(DriverRecordsTest, ReadsTheServersReadRequest) {
  auto r = json::read_text<ReadRequest>(kHostRead);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(r->tags.size(), 3u);
  EXPECT_EQ(r->params.find("host")->as_string(), "10.0.0.5");
  EXPECT_EQ(r->tags[0].name, "T1");
  EXPECT_EQ(r->tags[0].address, "40001");
  EXPECT_EQ(r->tags[0].data_type, DataType::kInt);
  EXPECT_EQ(r->tags[1].address, "");
  EXPECT_EQ(r->tags[2].data_type, DataType::kBool);
}

struct RefusedCase {
  const char* what;
  const char* text;
  const char* error;
};

TEST(DriverRecordsTest, RefusesRequestsThatDoNotFit) {
  const RefusedCase cases[] = {
      {"no tags", R"({"params":{}})", "missing field `tags` at line 1 column 13"},
      {"a tag without a name", R"({"tags":[{"address":"1"}]})", "tags[0]: missing field `name` at line 1 column 24"},
      {"a data type word in capitals", R"({"tags":[{"name":"a","data_type":"Float"}]})",
       "tags[0].data_type: unknown variant `Float`, expected one of `float`, `int`, `bool`, `string` at line 1 column 40"},
      {"tags that are no list", R"({"tags":{}})", "tags: invalid type: map, expected a sequence at line 1 column 8"},
  };
  for (const RefusedCase& c : cases) {
    auto r = json::read_text<ReadRequest>(c.text);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().text_with_path(), c.error) << c.what;
  }
}

TEST(DriverRecordsTest, DefaultsOfATagAndKeptBrowseArguments) {
  auto tag = json::read_text<ReadTag>(R"({"name":"x","note":1})");
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(tag->address, "");
  EXPECT_EQ(tag->data_type, DataType::kFloat);

  auto browse = json::read_text<BrowseRequest>(R"({"params":{"host":"h"},"scan":"HR:0-9"})");
  ASSERT_TRUE(browse.has_value());
  ASSERT_NE(browse->extra.find("scan"), nullptr);
  EXPECT_EQ(browse->extra.find("scan")->as_string(), "HR:0-9");
  EXPECT_EQ(browse->extra.find("params"), nullptr);
}

struct WriteCase {
  const char* what;
  std::string written;
  const char* text;
};

// The answers as the server's reader expects them: value only where there
// is one, the quality words it knows, optional members left out.
TEST(DriverRecordsTest, WritesAnswersInTheServersForm) {
  ReadAnswer read;
  read.samples["a"] = Sample{json::Value(12), Quality::kGood, std::nullopt, std::nullopt};
  read.samples["b"] = Sample{std::nullopt, Quality::kBad, std::nullopt, std::string("非法数据地址")};
  read.samples["c"] = Sample{std::nullopt, Quality::kDeviceDisconnect, std::string("12:00:00"), std::nullopt};
  ReadAnswer offline;
  offline.online = false;
  offline.error = "连接被拒绝";
  ProbeAnswer probe;
  probe.online = true;
  probe.detail = "设备已应答";
  probe.extra.insert_or_assign("unit_id", 3);
  BrowseAnswer browse;
  browse.tags.push_back(PointInfo{"HR0", "dev", "modbus-tcp", "40001", "保持寄存器 0", "int", "", "browse"});
  browse.extra.insert_or_assign("areas", json::Array{"HR"});
  const WriteCase cases[] = {
      {"read", json::to_compact(read),
       R"({"samples":{"a":{"value":12,"quality":"good"},"b":{"quality":"bad","error":"非法数据地址"},)"
       R"("c":{"quality":"device_disconnect","updated_at":"12:00:00"}}})"},
      {"offline read", json::to_compact(offline), R"({"online":false,"error":"连接被拒绝","samples":{}})"},
      {"probe", json::to_compact(probe), R"({"online":true,"detail":"设备已应答","unit_id":3})"},
      {"browse", json::to_compact(browse),
       R"({"tags":[{"tag":"HR0","device":"dev","protocol":"modbus-tcp","address":"40001","desc":"保持寄存器 0",)"
       R"("data_type":"int","unit":"","source":"browse"}],"areas":["HR"]})"},
  };
  for (const WriteCase& c : cases) EXPECT_EQ(c.written, c.text) << c.what;
}

TEST(DriverRecordsTest, AnswersReadBackAsWritten) {
  ReadAnswer a;
  a.online = true;
  a.samples["v"] = Sample{json::Value(1.5), Quality::kGood, std::string("t"), std::nullopt};
  a.samples["w"] = Sample{std::nullopt, Quality::kNotExist, std::nullopt, std::string("无此地址")};
  auto back = json::read_text<ReadAnswer>(json::to_compact(a));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(json::to_compact(*back), json::to_compact(a));

  auto point = json::read_text<PointInfo>(R"(["t","d","p","a","x","float","m","s"])");
  ASSERT_TRUE(point.has_value()) << point.error().text();
  EXPECT_EQ(point->unit, "m");
}

}  // namespace
}  // namespace vexa::driver_kit
