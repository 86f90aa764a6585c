#include "vexa-server/src/api/api_error.hpp"

#include <gtest/gtest.h>

#include "vexa-model/src/collect_error.hpp"

namespace vexa::server::api {
namespace {

TEST(ErrorResponseTest, WritesOneCompactErrorMember) {
  struct Case {
    std::string message;
    std::string body;
  };
  const Case cases[] = {
      {"", R"({"error":""})"},
      {"找不到画面：Line_1", R"({"error":"找不到画面：Line_1"})"},
      {"a \"quoted\" \\ path\nnext", R"({"error":"a \"quoted\" \\ path\nnext"})"},
      {"tab\there\x01", R"({"error":"tab\there\u0001"})"},
  };
  for (const auto& c : cases) {
    const net::Response owned = error_response(409, c.message);
    const net::Response fixed = error_response_static(409, c.message);
    EXPECT_EQ(owned.status, 409);
    EXPECT_EQ(owned.headers.get("content-type"), "application/json");
    EXPECT_EQ(owned.body, c.body);
    EXPECT_EQ(fixed.body, owned.body);
    EXPECT_EQ(fixed.status, owned.status);
  }
}

TEST(ErrorResponseTest, DetailsAreWrittenOnlyWhenPresent) {
  using Details = std::optional<std::vector<std::string>>;
  EXPECT_EQ(core::json::to_compact(ApiErrorWithDetails{"坏", Details{}}), core::json::to_compact(ApiError{"坏"}));
  EXPECT_EQ(core::json::to_compact(ApiErrorWithDetails{"坏", Details{std::vector<std::string>{}}}),
            R"({"error":"坏","details":[]})");
  EXPECT_EQ(core::json::to_compact(ApiErrorWithDetails{"名称为空", Details{{"名称为空", "地址为空"}}}),
            R"({"error":"名称为空","details":["名称为空","地址为空"]})");
}

TEST(ErrorResponseTest, RejectionsNameEveryProblem) {
  const net::Response rejected = details_reply(400, {"第一", "第二"});
  EXPECT_EQ(rejected.status, 400);
  EXPECT_EQ(rejected.body, R"({"error":"第一","details":["第一","第二"]})");
}

TEST(ErrorResponseTest, ErrorKindsChooseTheirStatus) {
  const std::pair<core::ErrorKind, int> cases[] = {
      {core::ErrorKind::kInvalid, 400},   {core::ErrorKind::kForbidden, 403}, {core::ErrorKind::kNotFound, 404},
      {core::ErrorKind::kConflict, 409},  {core::ErrorKind::kPeer, 502},      {core::ErrorKind::kInternal, 500},
      {core::ErrorKind::kGone, 410},      {core::ErrorKind::kCancelled, 500}, {core::ErrorKind::kUnauthorized, 401},
      {core::ErrorKind::kLockedOut, 429},
  };
  for (const auto& [kind, status] : cases) {
    core::Error error("读取画面失败：/x/screen.json", kind);
    error.caused_by("No such file or directory");
    const net::Response res = error_reply(error);
    EXPECT_EQ(res.status, status);
    // The causes stay in the error; the reply carries the message alone.
    EXPECT_EQ(res.body, R"({"error":"读取画面失败：/x/screen.json"})");
  }
}

TEST(ErrorResponseTest, CollectErrorsKeepTheirTextAndChooseTheirStatus) {
  using model::CollectError;
  struct Case {
    CollectError error;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {CollectError::read_only(), 403, R"({"error":"现阶段为只读模式，禁止向设备写入点位值（D02）"})"},
      {CollectError::config("通道 ID「ab」重复"), 400, R"({"error":"驱动配置无效：通道 ID「ab」重复"})"},
      {CollectError::comm("连接 ZENTRA（http://gw）超时"), 502,
       R"({"error":"通讯断开或超时：连接 ZENTRA（http://gw）超时"})"},
      {CollectError::protocol("ZENTRA 响应顶层必须是 JSON 对象"), 502,
       R"({"error":"协议解析失败：ZENTRA 响应顶层必须是 JSON 对象"})"},
  };
  for (const Case& c : cases) {
    const net::Response res = error_reply(c.error.to_error());
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.body, c.body);
  }
}

TEST(ErrorResponseTest, AReaderErrorNamesItsFieldBesideTheMessage) {
  struct Case {
    std::string field_path;
    std::string body;
  };
  const Case cases[] = {
      {"", R"({"error":"解析变量失败：上限必须大于下限"})"},
      {"scales[1].hi", R"({"error":"解析变量失败：上限必须大于下限","field":"scales[1].hi"})"},
      {"点位.\"名\"", R"({"error":"解析变量失败：上限必须大于下限","field":"点位.\"名\""})"},
  };
  for (const auto& c : cases) {
    core::Error error("解析变量失败：上限必须大于下限", core::ErrorKind::kInvalid);
    error.with_field_path(c.field_path);
    const net::Response res = error_reply(error);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.headers.get("content-type"), "application/json");
    EXPECT_EQ(res.body, c.body) << c.field_path;
  }
  EXPECT_EQ(core::json::to_compact(ApiErrorWithField{"坏", std::nullopt}), core::json::to_compact(ApiError{"坏"}));
}

TEST(ErrorResponseTest, UnbuiltRoutesAnswer501) {
  const net::Response res = not_implemented();
  EXPECT_EQ(res.status, 501);
  EXPECT_EQ(res.body, R"({"error":"该功能尚未实现"})");
}

}  // namespace
}  // namespace vexa::server::api
