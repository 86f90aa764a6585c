/*
 * Checks how QueryReader turns a raw query string into typed values, and which 400 reply it gives
 * when a value does not fit. A read has two layers: an expected that holds a reply on refusal, and
 * inside it an optional that is empty when the key is absent. The tables build a reader per row,
 * and refusal() strips the shared prefix so that rows spell out just the detail.
 */
#include "vexa-server/src/api/query.hpp"

#include <gtest/gtest.h>

namespace vexa::server::api {
namespace {

constexpr std::string_view kPrefix = "Failed to deserialize query string: ";

// The refusal text, or "" when the read succeeded.
template <typename T>
std::string refusal(const QueryReader::Read<T>& read) {
  // An absent key also counts as a success here and gives "".
  if (read) return "";
  EXPECT_EQ(read.error().status, 400);
  EXPECT_EQ(read.error().headers.get("content-type"), "text/plain; charset=utf-8");
  const std::string& body = read.error().body;
  EXPECT_TRUE(body.starts_with(kPrefix)) << body;
  return body.substr(kPrefix.size());
}

TEST(QueryReaderTest, ReadsTypedValues) {
  const QueryReader q(
      "limit=100&format=csv&name=%E6%B3%B5+1&refresh=true&big=18446744073709551615&neg=-5&x=1.5&empty=");
  EXPECT_EQ(q.u32("limit").value(), 100u);
  EXPECT_EQ(q.text("format").value(), "csv");
  EXPECT_EQ(q.text("name").value(), "泵 1");
  EXPECT_EQ(q.flag("refresh").value(), true);
  EXPECT_EQ(q.u64("big").value(), 18446744073709551615ull);
  EXPECT_EQ(q.i64("neg").value(), -5);
  EXPECT_EQ(q.number("x").value(), 1.5);
  EXPECT_EQ(q.text("empty").value(), "");
  // An absent key reads as nullopt, whereas "empty=" above is present and reads as "".
  EXPECT_EQ(q.text("absent").value(), std::nullopt);
  EXPECT_EQ(q.u32("absent").value(), std::nullopt);
}

TEST(QueryReaderTest, RefusesValuesThatDoNotFit) {
  struct Case {
    std::string query;
    std::string key;
    char type;  // u: u32, i: i64, b: flag, n: number, t: text
    std::string detail;
  };
  // 4294967296 is 2^32, one past the largest u32. "%2B%2B1" decodes to "++1", where the second '+'
  // is no digit. 1e999 is beyond a double and is refused rather than read as infinity.
  const Case cases[] = {
      {"limit=abc", "limit", 'u', "invalid digit found in string"},
      {"limit=-1", "limit", 'u', "invalid digit found in string"},
      {"limit=1.0", "limit", 'u', "invalid digit found in string"},
      {"limit=", "limit", 'u', "cannot parse integer from empty string"},
      {"limit=4294967296", "limit", 'u', "number too large to fit in target type"},
      {"limit=%2B%2B1", "limit", 'u', "invalid digit found in string"},
      {"n=+-5", "n", 'i', "invalid digit found in string"},
      {"flag=yes", "flag", 'b', "provided string was not `true` or `false`"},
      {"flag=True", "flag", 'b', "provided string was not `true` or `false`"},
      {"x=inf", "x", 'n', "invalid float literal"},
      {"x=1e999", "x", 'n', "invalid float literal"},
      {"x=", "x", 'n', "invalid float literal"},
      {"format=csv&format=xlsx", "format", 't', "duplicate field `format`"},
      {"name=%FF", "name", 't', "invalid UTF-8 in field `name`"},
  };
  for (const auto& c : cases) {
    const QueryReader q(c.query);
    std::string detail;
    switch (c.type) {
      case 'u': detail = refusal(q.u32(c.key)); break;
      case 'i': detail = refusal(q.i64(c.key)); break;
      case 'b': detail = refusal(q.flag(c.key)); break;
      case 'n': detail = refusal(q.number(c.key)); break;
      default: detail = refusal(q.text(c.key)); break;
    }
    EXPECT_EQ(detail, c.detail) << c.query;
  }
}

// A '+' written bare in a query is a blank once form-decoded; before an
// unsigned number it still is the number's sign.
TEST(QueryReaderTest, ABarePlusBeforeANumberIsItsSign) {
  struct Case {
    std::string query;
    std::optional<unsigned> value;  // none: refused
  };
  // A u8 ends at 255, so "+255" fits and "+256" does not. "+1" and "%201" both form-decode to "
  // 1", yet the first is accepted and the second refused, so the decoded text alone cannot decide.
  const Case cases[] = {
      {"v=+1", 1},
      {"v=%2B1", 1},
      {"v=01", 1},
      {"v=+255", 255},
      {"v=+256", std::nullopt},
      {"v=%201", std::nullopt},
      {"v=++1", std::nullopt},
      {"v=+%2B1", std::nullopt},
      {"v=+", std::nullopt},
      {"v=1+", std::nullopt},
      {"v=+-1", std::nullopt},
  };
  for (const Case& c : cases) {
    const QueryReader q(c.query);
    const auto read = q.u8("v");
    if (c.value) {
      // The assert must stop the test on a refusal, because the next line dereferences the read.
      ASSERT_TRUE(read) << c.query << ": " << read.error().body;
      EXPECT_EQ(read->value(), *c.value) << c.query;
    } else {
      EXPECT_NE(refusal(read), "") << c.query;
    }
  }
  EXPECT_EQ(QueryReader("n=+5").i64("n").value(), 5);
  EXPECT_EQ(QueryReader("n=+5").text("n").value(), " 5") << "a text keeps the decoded blank";
}

TEST(QueryReaderTest, IgnoresKeysNobodyAsksFor) {
  // The repeated kind would refuse a read of kind itself, but it does not disturb limit.
  const QueryReader q("kind=pump&kind=valve&limit=5");
  EXPECT_EQ(q.u32("limit").value(), 5u);
}

}  // namespace
}  // namespace vexa::server::api
