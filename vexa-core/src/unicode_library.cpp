#include "vexa-core/src/unicode_library.hpp"

#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <unicode/uvernum.h>

#include "vexa-core/src/shared_library.hpp"

namespace vexa::core {

namespace {

// ICU's function names carry its major version (u_charType_72): the
// headers rename each call, so the names looked up are the renamed ones.
#define VEXA_ICU_NAME(function) VEXA_ICU_STRING(function)
#define VEXA_ICU_STRING(name) #name

constexpr const char* kSoname = "libicuuc.so." U_ICU_VERSION_SHORT;

// Opened on any thread: the first caller may be an I/O thread (see the
// header).
Result<UnicodeLibrary> open_library() {
  decltype(&::ucasemap_open) casemap_open = nullptr;
  auto library = open_table<UnicodeLibrary>(
      kSoname, "Unicode 库加载失败",
      [&casemap_open](SharedLibrary& lib, UnicodeLibrary& table) {
        lib.bind(VEXA_ICU_NAME(u_charType), table.char_type)
            .bind(VEXA_ICU_NAME(u_hasBinaryProperty), table.has_binary_property)
            .bind(VEXA_ICU_NAME(ucasemap_utf8ToLower), table.utf8_to_lower)
            .bind(VEXA_ICU_NAME(ucasemap_open), casemap_open);
      },
      OpenOn::kAnyThread);
  if (!library) return library;
  UErrorCode status = U_ZERO_ERROR;
  // Kept for the life of the process, as the library.
  library->root_case_map = casemap_open("", 0, &status);
  if (U_FAILURE(status) || library->root_case_map == nullptr) {
    return fail(Error(fmt::format("Unicode 库加载失败：{}", static_cast<int>(status)), ErrorKind::kUnavailable));
  }
  return library;
}

}  // namespace

const UnicodeLibrary& unicode_library() {
  static const Result<UnicodeLibrary> library = open_library();
  return opened_or_throw(library);
}

void open_unicode_library() noexcept {
  try {
    (void)unicode_library();
  } catch (const std::runtime_error&) {
  }
}

}  // namespace vexa::core
