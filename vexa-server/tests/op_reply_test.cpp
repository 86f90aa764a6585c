/*
 * Runs op_error_reply over a table of errors and compares status and exact body bytes, so a change
 * in member order or JSON spacing fails as surely as a wrong status.
 */
#include "vexa-server/src/api/op_reply.hpp"

#include <gtest/gtest.h>

namespace vexa::server::api {
namespace {

using core::ErrorKind;

// Fills both optional lists, so the order of all three members can be seen. The first rejected
// message also becomes the "error" text, as the expected bodies show.
project::OpError with_lists(ErrorKind kind) {
  project::OpError e = project::OpError::rejected({"坏", "也坏"}, kind);
  e.bound_tags = std::vector<std::string>{"T1"};
  return e;
}

TEST(OpReplyTest, TheKindGivesTheStatusAndTheOrderTheMembers) {
  struct Case {
    project::OpError error;
    ErrorBodyOrder order;
    int status;
    std::string body;
  };
  // The kind alone picks the status here, and kByKey sorts the names: bound_tags, details, error.
  const Case cases[] = {
      {core::Error("找不到变量：A", ErrorKind::kNotFound), ErrorBodyOrder::kMessageFirst, 404,
       R"({"error":"找不到变量：A"})"},
      {core::Error("保存点表失败：/d", ErrorKind::kInternal), ErrorBodyOrder::kByKey, 500,
       R"({"error":"保存点表失败：/d"})"},
      {with_lists(ErrorKind::kInvalid), ErrorBodyOrder::kMessageFirst, 400,
       R"({"error":"坏","details":["坏","也坏"],"bound_tags":["T1"]})"},
      {with_lists(ErrorKind::kConflict), ErrorBodyOrder::kByKey, 409,
       R"({"bound_tags":["T1"],"details":["坏","也坏"],"error":"坏"})"},
      {core::Error("网关无响应", ErrorKind::kPeer), ErrorBodyOrder::kMessageFirst, 502, R"({"error":"网关无响应"})"},
  };
  for (const Case& c : cases) {
    const net::Response res = op_error_reply(c.error, c.order);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.body, c.body);
  }
}

}  // namespace
}  // namespace vexa::server::api
