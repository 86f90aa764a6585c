/*
 * Pins the status line text and bare reason phrase for known codes, and the differing fallbacks
 * for the unlisted code 299.
 */
#include "vexa-http/src/status_line.hpp"

#include <gtest/gtest.h>

namespace vexa::http {
namespace {

TEST(StatusLineTest, CodeAndReasonPhrase) {
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(500), "500 Internal Server Error");
  EXPECT_EQ(status_line(299), "299 <unknown status code>");
  EXPECT_EQ(reason_phrase(204), "No Content");
  EXPECT_EQ(reason_phrase(299), "");
}

}  // namespace
}  // namespace vexa::http
