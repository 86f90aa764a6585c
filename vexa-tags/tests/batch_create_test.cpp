/*
 * Tests how one template tag becomes a numbered batch, from the numbering of a single text up to
 * the request read from JSON. The numbering function is checked alone first, then through
 * batch_create, which applies it to names, descriptions and addresses and returns either the whole
 * list or the collected problems. The expected messages are compared word for word, so a change of
 * wording in the code must be made here too.
 */
#include "vexa-tags/src/batch_create.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::tags::batch {
namespace {

using model::TagDef;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The last run of digits is the one that counts, as in L1_T5 to L1_T6, and its width is kept as a
// minimum: Tag009 becomes Tag010, while Tag99 grows to Tag100. A negative result ends at 0, so
// Tag5 with step -10 gives Tag0. Text without digits counts as number 1, so Pump with step 2
// becomes Pump_3, but only if `append` is set.
TEST(NextNumberedName, Table) {
  struct Case {
    const char* text;
    std::int64_t step;
    bool append;
    const char* result;
  };
  const Case cases[] = {
      {"Tag9", 1, true, "Tag10"},
      {"Tag09", 1, true, "Tag10"},
      {"Tag09", 2, true, "Tag11"},
      {"Tag009", 1, true, "Tag010"},
      {"Tag99", 1, true, "Tag100"},
      {"TT101A", 1, true, "TT102A"},
      {"L1_T5", 1, true, "L1_T6"},
      {"Tag5", -10, true, "Tag0"},
      {"Tag007", 0, true, "Tag007"},
      {"Pump", 1, true, "Pump_2"},
      {"Pump", 2, true, "Pump_3"},
      {"Pump", 1, false, "Pump"},
      {"Pump", -1, true, "Pump_0"},
      {"", 1, true, "_2"},
      {"DB1.DBX0.0", 2, false, "DB1.DBX0.2"},
      {"1#泵", 1, false, "2#泵"},
      {"A9223372036854775807", -1, true, "A9223372036854775806"},
      {"A99999999999999999999", 1, true, "A00000000000000000001"},  // does not fit: read as 0
      {"A0000000000000000000000000042", 1, true, "A0000000000000000000000000043"},
      {"Pump", kMax - 1, true, "Pump_9223372036854775807"},
      {"A5", kMin, true, "A0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_numbered_name(c.text, c.step, c.append), c.result) << c.text << " " << c.step;
  }
}

// Refusal depends on the sum, not on the step alone: kMax added to 1 does not fit, and Pump is
// refused for the same reason because its implied number is 1. The last two checks pin the length
// limit from both sides: a run of kMaxNumberDigits is still numbered, one digit more is not.
TEST(NextNumberedName, OutOfRangeIsRefusedNotWrapped) {
  EXPECT_EQ(next_numbered_name("A9223372036854775807", 1, true), std::nullopt);
  EXPECT_EQ(next_numbered_name("A1", kMax, true), std::nullopt);
  EXPECT_EQ(next_numbered_name("Pump", kMax, true), std::nullopt);
  EXPECT_EQ(next_numbered_name("A" + std::string(kMaxNumberDigits + 1, '7'), 1, false), std::nullopt);
  EXPECT_EQ(next_numbered_name("A" + std::string(kMaxNumberDigits, '0'), 1, false),
            "A" + std::string(kMaxNumberDigits - 1, '0') + "1");
}

TagDef io(std::string name) {
  TagDef t;
  t.name = std::move(name);
  return t;
}

BatchCreateRequest request(TagDef t, std::uint64_t count, std::int64_t name_step = 1, std::int64_t address_step = 1) {
  return BatchCreateRequest{std::move(t), count, name_step, address_step};
}

std::vector<std::string> names_of(const std::vector<TagDef>& tags) {
  std::vector<std::string> out;
  for (const TagDef& t : tags) out.push_back(t.name);
  return out;
}

// Each copy is numbered from the template, by its index times the step: FT09 with step 10 gives
// FT09, FT19 and FT29. The template name is trimmed first, the ideographic space U+3000 included.
TEST(BatchCreate, Names) {
  struct Case {
    const char* name;
    std::uint64_t count;
    std::int64_t step;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"Pump", 3, 1, {"Pump", "Pump_2", "Pump_3"}}, {"FT09", 3, 1, {"FT09", "FT10", "FT11"}},
      {"FT09", 3, 10, {"FT09", "FT19", "FT29"}},    {"FT10", 3, -1, {"FT10", "FT09", "FT08"}},
      {" \u3000FT1 ", 2, 1, {"FT1", "FT2"}},        {"T", 1, 1, {"T"}},
  };
  for (const Case& c : cases) {
    auto made = batch_create(request(io(c.name), c.count, c.step), {});
    // The streamed part of a gtest assertion is evaluated only on failure, so error() is not
    // touched when the batch was made.
    ASSERT_TRUE(made) << c.name << ": " << made.error().problems.front();
    EXPECT_EQ(names_of(*made), c.names) << c.name;
  }
  // 100 is the largest count accepted; 101 is refused in the next test.
  auto hundred = batch_create(request(io("T1"), 100), {});
  ASSERT_TRUE(hundred);
  EXPECT_EQ(hundred->back().name, "T100");
}

// The same name is already in the table, so a clash could be reported as well; the list must still
// hold the count message alone.
TEST(BatchCreate, CountOutOfRangeIsTheOnlyMessage) {
  for (std::uint64_t count : {std::uint64_t{0}, std::uint64_t{101}, std::numeric_limits<std::uint64_t>::max()}) {
    auto made = batch_create(request(io("1bad"), count), std::vector<TagDef>{io("1bad")});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().problems, (std::vector<std::string>{"批量生成数量需在 1..=100 之间"})) << count;
  }
}

TEST(BatchCreate, DescriptionsAndAddressesAreNumbered) {
  TagDef t = io("P1");
  t.desc = " 1#泵 ";
  t.address = " DB1.DBX0.0 ";
  auto made = batch_create(request(t, 3, 1, 1), {});
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)[0].desc, " 1#泵 ");  // the first copy keeps the text as sent
  EXPECT_EQ((*made)[1].desc, "2#泵");
  EXPECT_EQ((*made)[2].desc, "3#泵");
  EXPECT_EQ((*made)[0].address, "DB1.DBX0.0");
  EXPECT_EQ((*made)[2].address, "DB1.DBX0.2");

  t.desc = " 进口泵";
  t.address = "40001";
  // The description has no number and gets no suffix, unlike a name, yet later copies lose the
  // leading space. The address moves by its own step: 40001, 40003, 40005.
  made = batch_create(request(t, 3, 1, 2), {});
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)[0].desc, " 进口泵");
  EXPECT_EQ((*made)[2].desc, "进口泵");
  EXPECT_EQ((*made)[1].address, "40003");
  EXPECT_EQ((*made)[2].address, "40005");

  t.address = "";
  made = batch_create(request(t, 2), {});
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)[1].address, "");
}

TEST(BatchCreate, OtherFieldsAreCopied) {
  TagDef t = io("L1");
  t.kind = model::TagKind::kInternal;
  t.unit = "m";
  t.hi = 5;
  t.initial_value = model::PointValue(2.0);
  t.group = "液位";
  auto made = batch_create(request(t, 2), {});
  ASSERT_TRUE(made);
  // The whole record is compared with the template, with nothing but the name changed.
  TagDef expected = t;
  expected.name = "L2";
  EXPECT_EQ((*made)[1], expected);
}

// Step 0 gives every copy the name FT1. The first copy is not at fault, so only the second and
// third are listed.
TEST(BatchCreate, ClashesAreCollectedAndFailTheWholeBatch) {
  auto same = batch_create(request(io("FT1"), 3, 0), {});
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().problems,
            (std::vector<std::string>{"第 2 条变量名 'FT1' 在本批次内重复", "第 3 条变量名 'FT1' 在本批次内重复"}));
  // The refusal is bad input, its message the first problem.
  EXPECT_EQ(same.error().error.kind(), vexa::core::ErrorKind::kInvalid);
  EXPECT_EQ(same.error().error.message(), "第 2 条变量名 'FT1' 在本批次内重复");
  // Here the copies are FT1, FT2 and FT3, and just the first meets a name in the table.
  auto table = batch_create(request(io("FT1"), 3), std::vector<TagDef>{io("FT1")});
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().problems, (std::vector<std::string>{"第 1 条变量名 'FT1' 与现有点表重名"}));
}

TEST(BatchCreate, ValidationMessagesOfEveryCopy) {
  TagDef t = io("T");
  t.scale = 0;
  auto made = batch_create(request(t, 2), {});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().problems, (std::vector<std::string>{"变量 'T' 的缩放系数 scale 必须是非零有限数",
                                                             "变量 'T_2' 的缩放系数 scale 必须是非零有限数"}));
}

TEST(BatchCreate, NumberingOverflowIsRefusedWithTheBatchMessages) {
  // 9223372036854775806 + 1 fits; the next copy would wrap.
  auto name = batch_create(request(io("A9223372036854775806"), 3), {});
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().problems, (std::vector<std::string>{"第 3 条变量名的编号超出可表示范围"}));

  // i × step leaves the range for the third copy.
  TagDef t = io("A");
  t.address = "1";
  // The step is 2^62. The second copy's 1 + 2^62 fits, but the third needs 2 × 2^62 = 2^63, one
  // more than the largest value.
  auto address = batch_create(request(t, 3, 1, kMax / 2 + 1), {});
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().problems, (std::vector<std::string>{"第 3 条地址的编号超出可表示范围"}));

  // 2 × INT64_MIN leaves the range for name and description alike.
  t = io("A1");
  t.desc = "1#";
  // Descriptions follow the name step, so both overflow together. The second copy is not listed,
  // because 1 + INT64_MIN is merely negative and ends at 0.
  auto both = batch_create(request(t, 3, kMin), {});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().problems,
            (std::vector<std::string>{"第 3 条变量名的编号超出可表示范围", "第 3 条描述的编号超出可表示范围"}));

  t = io("A");
  // One digit longer than kMaxNumberDigits, so the length refuses it before any sum matters.
  t.desc = "9" + std::string(kMaxNumberDigits, '9');
  auto huge = batch_create(request(t, 2, 1), {});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().problems, (std::vector<std::string>{"第 2 条描述的编号超出可表示范围"}));
}

TEST(BatchCreateRequest, ReadWithDefaults) {
  // The JSON member is called "template", the field `template_def`. The steps default to 1, but
  // `count` must be present and cannot be negative.
  auto r = core::json::read_bytes<BatchCreateRequest>(R"({"template":{"name":"T1"},"count":3})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->template_def.name, "T1");
  EXPECT_EQ(r->count, 3u);
  EXPECT_EQ(r->name_step, 1);
  EXPECT_EQ(r->address_step, 1);
  EXPECT_FALSE(core::json::read_bytes<BatchCreateRequest>(R"({"template":{"name":"T1"}})"));
  EXPECT_FALSE(core::json::read_bytes<BatchCreateRequest>(R"({"template":{"name":"T1"},"count":-1})"));
}

}  // namespace
}  // namespace vexa::tags::batch
