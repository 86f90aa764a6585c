#include "vexa-core/src/unicode_library.hpp"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <unicode/uvernum.h>

namespace vexa::core {

namespace {

// ICU's function names carry its major version (u_charType_72): the
// headers rename each call, so the names looked up are the renamed ones.
#define VEXA_ICU_NAME(function) VEXA_ICU_STRING(function)
#define VEXA_ICU_STRING(name) #name

constexpr const char* kSoname = "libicuuc.so." U_ICU_VERSION_SHORT;

template <typename F>
void bind(void* handle, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(::dlsym(handle, name));
  if (slot == nullptr && missing.empty()) missing = name;
}

// Not through SharedLibrary::open, which is for the blocking pool only: the
// first caller may be an I/O thread (see the header).
UnicodeLibrary open_library() {
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    throw std::runtime_error(fmt::format("Unicode 库加载失败：{}", why != nullptr ? why : kSoname));
  }
  UnicodeLibrary library;
  std::string missing;
  bind(handle, VEXA_ICU_NAME(u_charType), library.char_type, missing);
  bind(handle, VEXA_ICU_NAME(u_hasBinaryProperty), library.has_binary_property, missing);
  bind(handle, VEXA_ICU_NAME(ucasemap_utf8ToLower), library.utf8_to_lower, missing);
  decltype(&::ucasemap_open) casemap_open = nullptr;
  bind(handle, VEXA_ICU_NAME(ucasemap_open), casemap_open, missing);
  if (!missing.empty()) throw std::runtime_error(fmt::format("Unicode 库加载失败：{} 缺少 {}", kSoname, missing));
  UErrorCode status = U_ZERO_ERROR;
  // Kept for the life of the process, as the library.
  library.root_case_map = casemap_open("", 0, &status);
  if (U_FAILURE(status) || library.root_case_map == nullptr) {
    throw std::runtime_error(fmt::format("Unicode 库加载失败：{}", static_cast<int>(status)));
  }
  return library;
}

}  // namespace

const UnicodeLibrary& unicode_library() {
  static const UnicodeLibrary library = open_library();
  return library;
}

void open_unicode_library() noexcept {
  try {
    (void)unicode_library();
  } catch (const std::runtime_error&) {
  }
}

}  // namespace vexa::core
