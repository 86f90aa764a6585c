#include "vexa-core/src/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace vexa::core {
namespace {

struct StringCalls {
  std::size_t (*strlen)(const char*) = nullptr;
  int (*strcmp)(const char*, const char*) = nullptr;
};

TEST(SharedLibraryTest, FunctionsAreBoundByNameIntoTheTable) {
  auto table = open_table<StringCalls>("libc.so.6", "C 库加载失败", [](SharedLibrary& lib, StringCalls& t) {
    lib.bind("strlen", t.strlen).bind("strcmp", t.strcmp);
  });
  ASSERT_TRUE(table) << table.error().full();
  EXPECT_EQ(table->strlen("温度"), 6u);
  EXPECT_LT(table->strcmp("a", "b"), 0);
}

TEST(SharedLibraryTest, AMissingLibraryOrFunctionIsNamedInTheError) {
  struct Case {
    const char* soname;
    const char* second;  // the second function bound
    std::string message_part;
  };
  const Case cases[] = {
      {"libvexa-none.so.1", "strcmp", "libvexa-none.so.1"},
      {"libc.so.6", "vexa_no_such_function", "C 库加载失败：libc.so.6 缺少 vexa_no_such_function"},
  };
  for (const Case& c : cases) {
    auto table = open_table<StringCalls>(c.soname, "C 库加载失败", [&c](SharedLibrary& lib, StringCalls& t) {
      lib.bind("strlen", t.strlen).bind(c.second, t.strcmp).bind("vexa_another_missing", t.strcmp);
    });
    ASSERT_FALSE(table) << c.soname;
    EXPECT_EQ(table.error().kind(), ErrorKind::kUnavailable) << c.soname;
    EXPECT_TRUE(table.error().message().starts_with("C 库加载失败：")) << table.error().message();
    EXPECT_NE(table.error().message().find(c.message_part), std::string::npos) << table.error().message();
  }
}

}  // namespace
}  // namespace vexa::core
