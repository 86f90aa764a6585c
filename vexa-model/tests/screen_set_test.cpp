/*
 * Checks that ScreenSet presents a vector of screens and a vector of shared pointers to screens in
 * the same way, through iteration, indexing, size and emptiness. Both kinds of input go through
 * one helper that sees just the set.
 */
#include "vexa-model/src/screen_set.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::model {
namespace {

Screen screen(std::string id) {
  Screen s;
  s.id = std::move(id);
  return s;
}

// The parameter type makes either kind of vector convert to a ScreenSet at the call.
std::vector<std::string> ids(ScreenSet set) {
  std::vector<std::string> out;
  for (const Screen& s : set) out.push_back(s.id);
  return out;
}

TEST(ScreenSetTest, ViewsPlainAndSharedDocumentsAlike) {
  const std::vector<Screen> plain = {screen("a"), screen("b"), screen("c")};
  std::vector<std::shared_ptr<const Screen>> shared;
  // Each shared document is a copy of the plain one, with an equal id but its own address.
  for (const Screen& s : plain) shared.push_back(std::make_shared<const Screen>(s));
  const std::vector<std::string> want = {"a", "b", "c"};
  EXPECT_EQ(ids(plain), want);
  EXPECT_EQ(ids(shared), want);
  // The shared view reads the snapshot's own documents, not copies.
  const ScreenSet view(shared);
  // Compares addresses, because equal contents would not reveal a copy.
  EXPECT_EQ(&view[1], shared[1].get());
  EXPECT_EQ(view.size(), 3u);
  EXPECT_EQ(std::find_if(view.begin(), view.end(), [](const Screen& s) { return s.id == "c"; })->id, "c");
  EXPECT_TRUE(ScreenSet().empty());
  EXPECT_TRUE(ids(std::vector<std::shared_ptr<const Screen>>{}).empty());
}

}  // namespace
}  // namespace vexa::model
