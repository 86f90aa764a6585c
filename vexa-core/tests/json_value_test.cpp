/*
 * Checks the JSON value type and its Object, which works in two modes. insert_or_assign keeps
 * members sorted with one entry per key, while push_back and assign keep document order, repeats
 * included, until sort_unique is called. In both modes the last value given for a key wins, so
 * lookups agree before and after sorting.
 */
#include "vexa-core/src/json_value.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::core::json {
namespace {

TEST(JsonValueTest, IntegersKeepTheirClass) {
  EXPECT_EQ(Value(5).kind(), Kind::kUnsigned);
  // The class follows the sign of the number and not the C++ type: a signed 5 is still kUnsigned,
  // and only the negative one is kSigned.
  EXPECT_EQ(Value(std::int64_t{5}).kind(), Kind::kUnsigned);
  EXPECT_EQ(Value(-5).kind(), Kind::kSigned);
  EXPECT_EQ(Value(5.0).kind(), Kind::kFloat);
  EXPECT_EQ(Value(-5).as_double(), -5.0);
  // Equality includes the number class, so an integer never equals a float of the same size here.
  EXPECT_NE(Value(5), Value(5.0));
  EXPECT_EQ(Value("x").kind(), Kind::kString);
  EXPECT_EQ(Value(true).kind(), Kind::kBool);
}

TEST(JsonValueTest, SortedObjectsKeepOneEntryPerKey) {
  Object o;
  o.insert_or_assign("b", Value(1));
  o.insert_or_assign("a", Value(2));
  o.insert_or_assign("B", Value(3));
  o.insert_or_assign("b", Value(4));
  ASSERT_EQ(o.size(), 3u);
  // Keys sort by bytes, which puts uppercase "B" before "a".
  EXPECT_EQ(o[0].key, "B");
  EXPECT_EQ(o[1].key, "a");
  EXPECT_EQ(o[2].key, "b");
  EXPECT_EQ(o.find("b")->as_unsigned(), 4u);
  EXPECT_EQ(o.find("c"), nullptr);
  EXPECT_TRUE(o.is_sorted_unique());
}

TEST(JsonValueTest, DocumentOrderObjectsKeepRepeatsUntilSorted) {
  Object o;
  o.push_back("b", Value(1));
  o.push_back("a", Value(2));
  o.push_back("b", Value(3));
  EXPECT_FALSE(o.is_sorted_unique());
  EXPECT_EQ(o.size(), 3u);
  // With repeats present, find answers with the last one, the member that sort_unique would keep.
  EXPECT_EQ(o.find("b")->as_unsigned(), 3u);
  Object sorted = o;
  sorted.sort_unique();
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0].key, "a");
  EXPECT_EQ(sorted[1].value, Value(3));
  // A key that is a prefix of another sorts first.
  Object p;
  p.push_back("ab", Value(1));
  p.push_back("a", Value(2));
  p.sort_unique();
  EXPECT_EQ(p[0].key, "a");
}

TEST(JsonValueTest, EraseRemovesEveryMemberOfTheKeyAndKeepsTheOrder) {
  Object sorted;
  sorted.insert_or_assign("c", Value(1));
  sorted.insert_or_assign("a", Value(2));
  sorted.insert_or_assign("b", Value(3));
  EXPECT_TRUE(sorted.erase("a"));
  EXPECT_FALSE(sorted.erase("a"));
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0].key, "b");
  EXPECT_TRUE(sorted.is_sorted_unique());
  // Inserting after an erase shows that the order the insertion relies on has survived.
  sorted.insert_or_assign("a", Value(4));
  EXPECT_EQ(sorted[0].key, "a");

  Object document;
  document.push_back("x", Value(1));
  document.push_back("y", Value(2));
  document.push_back("x", Value(3));
  EXPECT_TRUE(document.erase("x"));
  ASSERT_EQ(document.size(), 1u);
  EXPECT_EQ(document.find("x"), nullptr);
}

TEST(JsonValueTest, SortingKeepsTheLastOfEveryRepeatedKey) {
  struct SortCase {
    std::vector<std::pair<std::string, int>> members;  // document order
    std::string sorted;                                // key=value ...
    bool already_sorted;
  };
  // In the fifth row `b` is given as 1, 3 and 5, and the 5 remains. Ordered keys are not enough to
  // count as sorted: `a` twice is refused as well. The empty key sorts before the others.
  const SortCase cases[] = {
      {{}, "", true},
      {{{"a", 1}}, "a=1", true},
      {{{"a", 1}, {"b", 2}, {"c", 3}}, "a=1 b=2 c=3", true},
      {{{"a", 1}, {"a", 2}}, "a=2", false},
      {{{"b", 1}, {"a", 2}, {"b", 3}, {"c", 4}, {"b", 5}}, "a=2 b=5 c=4", false},
      {{{"c", 1}, {"c", 2}, {"c", 3}, {"a", 4}, {"a", 5}}, "a=5 c=3", false},
      {{{"ab", 1}, {"a", 2}, {"", 3}}, "=3 a=2 ab=1", false},
  };
  for (const SortCase& c : cases) {
    std::vector<Member> members;
    for (const auto& [k, v] : c.members) members.push_back(Member{k, Value(v)});
    Object o;
    o.assign(std::move(members));
    EXPECT_EQ(o.is_sorted_unique(), c.already_sorted);
    o.sort_unique();
    std::string got;
    // as_unsigned fits because the rows hold positive integers, which are stored as kUnsigned.
    for (const Member& m : o) got += (got.empty() ? "" : " ") + m.key + "=" + std::to_string(m.value.as_unsigned());
    EXPECT_EQ(got, c.sorted);
    EXPECT_TRUE(o.is_sorted_unique());
  }
}

TEST(JsonValueTest, SortedCopyReachesEveryDepth) {
  Object inner;
  inner.push_back("z", Value(1));
  inner.push_back("y", Value(2));
  Object outer;
  outer.push_back("k", Value(Array{Value(std::move(inner))}));
  const Value copy = Value(std::move(outer)).sorted_copy();
  // The inner object sits inside an array inside the outer one, so the sort has to pass through
  // arrays too.
  EXPECT_EQ(copy.find("k")->as_array()[0].as_object()[0].key, "y");
}

}  // namespace
}  // namespace vexa::core::json
