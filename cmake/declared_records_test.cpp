// Linked into the test binary of every library (see vexa_library), which
// links its library whole: every record and tagged-variant declaration of
// the library is checked here, whether or not a test reads it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-core/src/json_declared.hpp"

namespace {

TEST(DeclaredRecordsTest, EveryDeclarationIsSound) {
  for (const vexa::core::json::Declared& d : vexa::core::json::declared()) {
    EXPECT_THAT(d.faults, ::testing::IsEmpty()) << d.name;
  }
}

}  // namespace
