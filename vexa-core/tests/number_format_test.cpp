/*
 * Checks how doubles are written in five notations and that the text reads back to the same
 * number. One table sets the forms side by side, since they differ mainly in where exponents
 * begin, how an exponent's sign is written and whether whole numbers get ".0". Separate tests
 * cover texts too long for the table and the rectangle text.
 */
#include "vexa-core/src/number_format.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vexa::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A null pointer in a plain column means the text is too long to list. Two such values are
// measured by length and leading digits in the extreme-magnitude test.
struct FormCase {
  double value;
  const char* file;
  const char* api;
  const char* plain;
  const char* plain_point;
  const char* debug;
};

// Every form of the same values side by side, the edges of plain notation
// first.
constexpr FormCase kCases[] = {
    {1e21, "1e+21", "1e21", "1000000000000000000000", "1000000000000000000000.0", "1e21"},
    {1e16, "1e+16", "1e16", "10000000000000000", "10000000000000000.0", "1e16"},
    {1e15, "1000000000000000.0", "1000000000000000.0", "1000000000000000", "1000000000000000.0", "1000000000000000.0"},
    {0.00001, "0.00001", "0.00001", "0.00001", "0.00001", "1e-5"},
    {1e-6, "1e-6", "1e-6", "0.000001", "0.000001", "1e-6"},
    {-0.0, "-0.0", "-0.0", "-0", "-0.0", "-0.0"},
    {kNaN, "null", "null", "NaN", "NaN", "NaN"},
    {kInf, "null", "null", "inf", "inf", "inf"},
    {-kInf, "null", "null", "-inf", "-inf", "-inf"},
    {0.0, "0.0", "0.0", "0", "0.0", "0.0"},
    {42.0, "42.0", "42.0", "42", "42.0", "42.0"},
    {12.5, "12.5", "12.5", "12.5", "12.5", "12.5"},
    {-20.0, "-20.0", "-20.0", "-20", "-20.0", "-20.0"},
    {0.00123, "0.00123", "0.00123", "0.00123", "0.00123", "0.00123"},
    {0.0001, "0.0001", "0.0001", "0.0001", "0.0001", "0.0001"},
    {0.00005, "0.00005", "0.00005", "0.00005", "0.00005", "5e-5"},
    {1.5e-7, "1.5e-7", "1.5e-7", "0.00000015", "0.00000015", "1.5e-7"},
    {1e20, "1e+20", "1e20", "100000000000000000000", "100000000000000000000.0", "1e20"},
    {12345600000000000000.0, "1.23456e+19", "1.23456e19", "12345600000000000000", "12345600000000000000.0",
     "1.23456e19"},
    {1.2345e300, "1.2345e+300", "1.2345e300", nullptr, nullptr, "1.2345e300"},
    {5e-324, "5e-324", "5e-324", nullptr, nullptr, "5e-324"},
    {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004", "0.30000000000000004",
     "0.30000000000000004"},
    {-1500.0, "-1500.0", "-1500.0", "-1500", "-1500.0", "-1500.0"},
};

TEST(NumberFormatTest, EveryFormOfTheEdgeValues) {
  for (const FormCase& c : kCases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(format_number(c.value, NumberForm::kFile), c.file);
    EXPECT_EQ(format_number(c.value, NumberForm::kApi), c.api);
    // The null entries must be skipped, because the comparison would read the pointer as a C
    // string.
    if (c.plain) {
      EXPECT_EQ(format_number(c.value, NumberForm::kPlain), c.plain);
    }
    if (c.plain_point) {
      EXPECT_EQ(format_number(c.value, NumberForm::kPlainPoint), c.plain_point);
    }
    EXPECT_EQ(format_number(c.value, NumberForm::kDebug), c.debug);
  }
}

TEST(NumberFormatTest, PlainFormOfExtremeMagnitudesHasAllDigits) {
  const std::string tiny = format_number(5e-324, NumberForm::kPlain);
  // "0." takes 2 characters, followed by 323 zeros and the digit 5 in decimal place 324, which
  // makes 326.
  EXPECT_EQ(tiny.size(), 2 + 323 + 1u);
  EXPECT_EQ(tiny.substr(0, 4), "0.00");
  EXPECT_EQ(tiny.back(), '5');
  const std::string huge = format_number(1.2345e300, NumberForm::kPlain);
  // 1.2345e300 has 300 digits after the leading one. The digits beyond 12345 are filled with
  // zeros, without a point.
  EXPECT_EQ(huge.size(), 301u);
  EXPECT_EQ(huge.substr(0, 6), "123450");
}

TEST(NumberFormatTest, EveryFormReadsBackToTheSameDouble) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal itself rounds to
  // ...992 and that is the value tested. The last entry is the smallest normal double; stod may
  // report smaller ones as out of range. NaN would not work here either, as it never equals
  // itself.
  const double values[] = {0.1, 1.0 / 3, 2.5e-8, 123456789.125, 9007199254740993.0, 1e300, 2.2250738585072014e-308};
  for (const double v : values) {
    for (const NumberForm f : {NumberForm::kFile, NumberForm::kApi, NumberForm::kPlain, NumberForm::kDebug}) {
      EXPECT_EQ(std::stod(format_number(v, f)), v) << format_number(v, f);
    }
  }
}

TEST(NumberFormatTest, RectangleText) {
  EXPECT_EQ(format_rect(1850, 40, 140, 90), "Rect { x: 1850.0, y: 40.0, w: 140.0, h: 90.0 }");
  // The fields follow the debug form: 0.00001 turns into 1e-5 and 1e16 stays an exponent, while
  // the JSON file form would write 0.00001 and 1e+16.
  EXPECT_EQ(format_rect(-12.5, 0, 0.00001, 1e16), "Rect { x: -12.5, y: 0.0, w: 1e-5, h: 1e16 }");
}

}  // namespace
}  // namespace vexa::core
