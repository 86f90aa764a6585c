/*
 * Checks how an error and its chain of causes turn into text: report() gives the block form over
 * several lines, full() joins the same messages with colons, and context() puts a new outer
 * message on top.
 */
#include "vexa-core/src/error.hpp"

#include <gtest/gtest.h>

namespace vexa::core {
namespace {

TEST(ErrorTest, ReportWithoutCausesIsTheMessage) {
  EXPECT_EQ(Error("创建数据目录失败：/x", ErrorKind::kInternal).report(), "创建数据目录失败：/x");
}

TEST(ErrorTest, ReportWithOneCauseIndentsIt) {
  Error e("读取配置文件失败：/a/config.toml", ErrorKind::kInternal);
  e.caused_by("No such file or directory (os error 2)");
  EXPECT_EQ(e.report(), "读取配置文件失败：/a/config.toml\n\nCaused by:\n    No such file or directory (os error 2)");
  EXPECT_EQ(e.full(), "读取配置文件失败：/a/config.toml: No such file or directory (os error 2)");
}

TEST(ErrorTest, ReportNumbersSeveralCausesRightAligned) {
  Error inner("middle", ErrorKind::kInternal);
  inner.caused_by("root");
  // The former message becomes cause 0 and its own cause moves to 1; a single cause gets no
  // number.
  const Error outer = inner.context("top");
  EXPECT_EQ(outer.report(), "top\n\nCaused by:\n    0: middle\n    1: root");
  EXPECT_EQ(outer.full(), "top: middle: root");
}

TEST(ErrorTest, ContextKeepsKind) {
  const Error e = Error("bad", ErrorKind::kInvalid).context("outer");
  EXPECT_EQ(e.kind(), ErrorKind::kInvalid);
}

}  // namespace
}  // namespace vexa::core
