/*
 * Checks how tag definitions are proposed from the points placed on screens. The helpers build a
 * point and a screen with one unit and two links, and the tests hand such screens to
 * tags_from_screen_points along with the tags that already exist. They then compare the proposals
 * for copied fields, owner text, accepted names and data type. Proposals are expected in the order
 * in which the points first name them.
 */
#include "vexa-tags/src/batch.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::tags::batch {
namespace {

using model::PointDef;
using model::PointValue;
using model::Screen;
using model::TagDataType;
using model::TagDef;

PointDef point(std::string label, std::optional<std::string> tag, std::string kind = "analog",
               std::optional<PointValue> value = std::nullopt) {
  PointDef p;
  // The id must be built before the next line, which moves label away.
  p.id = "p_" + label;
  p.label = std::move(label);
  p.tag = std::move(tag);
  p.kind = std::move(kind);
  p.value = std::move(value);
  return p;
}

// The unit points belong to the unit "1#泵". The link points go on the second link, so the link
// owner expected by the tests is P101→T201.
Screen screen(std::string title, std::vector<PointDef> unit_points, std::vector<PointDef> link_points = {}) {
  Screen s;
  s.id = "s";
  s.title = std::move(title);
  model::Unit u;
  u.id = "u1";
  u.name = "1#泵";
  u.status_tag = "PumpStatus";
  u.points = std::move(unit_points);
  s.units.push_back(std::move(u));
  model::Link bare;  // a link without points still counts for the numbering
  bare.from = "A";
  bare.to = "B";
  s.links.push_back(bare);
  model::Link l;
  l.from = "P101";
  l.to = "T201";
  l.points = std::move(link_points);
  s.links.push_back(std::move(l));
  return s;
}

std::vector<std::string> names(const std::vector<TagDef>& tags) {
  std::vector<std::string> out;
  for (const TagDef& t : tags) out.push_back(t.name);
  return out;
}

// The tag text is trimmed on both sides, the ideographic space included. The group is the owner's
// name, the description joins owner and label, and the device is the screen title.
TEST(TagsFromScreenPoints, ProposalFilledFromThePointAndItsOwner) {
  PointDef p = point("出口压力", " FT1\u3000");
  p.unit = "MPa";
  p.lo = 0;
  p.hi = 1.6;
  p.sp = 0.8;
  p.access = model::TagAccess::kReadWrite;
  p.value = PointValue{0.42};
  const std::vector<Screen> screens{screen("一号泵站", {p})};
  const auto out = tags_from_screen_points(screens, {});
  ASSERT_EQ(out.size(), 1u);
  TagDef expected;
  expected.name = "FT1";
  expected.desc = "1#泵 · 出口压力";
  expected.group = "1#泵";
  expected.unit = "MPa";
  expected.access = model::TagAccess::kReadWrite;
  expected.lo = 0;
  expected.hi = 1.6;
  expected.sp = 0.8;
  expected.decimals = 2;
  expected.device = "一号泵站";
  expected.initial_value = PointValue{0.42};
  EXPECT_EQ(out[0], expected);
}

TEST(TagsFromScreenPoints, LinkPointsTakeTheLinkAsOwner) {
  const std::vector<Screen> screens{screen("站", {}, {point("流量", "FL1")})};
  const auto out = tags_from_screen_points(screens, {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].group, "P101→T201");
  EXPECT_EQ(out[0].desc, "P101→T201 · 流量");
}

// A point yields no proposal when its tag is absent, blank, already defined, starts with a digit,
// is the word "if" or is 65 characters long. Names compare case-sensitively, so ft1 passes beside
// the existing FT1. X occurs on both screens but is proposed once.
TEST(TagsFromScreenPoints, WhichNamesAreProposed) {
  TagDef existing;
  existing.name = "FT1";
  const std::vector<Screen> screens{
      screen("first",
             {point("a", "X"), point("b", "FT1"), point("c", "ft1"), point("d", std::nullopt), point("e", "  "),
              point("f", "1abc"), point("g", "if"), point("h", std::string(65, 'a')), point("i", "System_Time")}),
      screen("second", {point("j", "X"), point("k", "Y")}),
  };
  const auto out = tags_from_screen_points(screens, std::vector{existing});
  EXPECT_EQ(names(out), (std::vector<std::string>{"X", "ft1", "System_Time", "Y"}));
  EXPECT_EQ(out[0].desc, "1#泵 · a");  // from the first point naming it
  EXPECT_EQ(out[0].device, "first");
  EXPECT_TRUE(tags_from_screen_points({}, {}).empty());
}

TEST(TagsFromScreenPoints, DataTypeFromThePointKind) {
  struct Case {
    std::string kind;
    std::optional<PointValue> value;
    TagDataType expected;
  };
  // For bool, digital, count and analog the kind alone decides, whatever the value is. For state
  // the value decides: the finite number 3.0 gives float, while text, a boolean, infinity or no
  // value gives string. Kinds match case-sensitively, so "Bool" is treated as an unknown kind and
  // gets float.
  const Case cases[] = {
      {"bool", std::nullopt, TagDataType::kBool},
      {"digital", PointValue{1.0}, TagDataType::kBool},
      {"count", std::nullopt, TagDataType::kInt},
      {"state", PointValue{3.0}, TagDataType::kFloat},
      {"state", PointValue{"运行"}, TagDataType::kString},
      {"state", PointValue{true}, TagDataType::kString},
      {"state", std::nullopt, TagDataType::kString},
      {"text", PointValue{PointValue::Null{}}, TagDataType::kString},
      {"state", PointValue{std::numeric_limits<double>::infinity()}, TagDataType::kString},
      {"analog", PointValue{"x"}, TagDataType::kFloat},
      {"Bool", std::nullopt, TagDataType::kFloat},
  };
  for (const Case& c : cases) {
    const std::vector<Screen> screens{screen("s", {point("p", "T", c.kind, c.value)})};
    const auto out = tags_from_screen_points(screens, {});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data_type, c.expected) << c.kind;
  }
}

}  // namespace
}  // namespace vexa::tags::batch
