#include "vexa-http/src/curl_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace vexa::http {

namespace {

template <typename F>
bool bind(void* lib, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(::dlsym(lib, name));
  if (slot) return true;
  if (missing.empty()) missing = name;
  return false;
}

core::Result<CurlLibrary> open_library() {
  void* lib = ::dlopen(VEXA_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return core::fail(fmt::format("HTTP 库加载失败：{}", why ? why : VEXA_CURL_SONAME), core::ErrorKind::kUnavailable);
  }
  CurlLibrary c;
  std::string missing;
  bool ok = bind(lib, "curl_global_init", c.global_init, missing);
  ok = bind(lib, "curl_easy_init", c.easy_init, missing) && ok;
  ok = bind(lib, "curl_easy_cleanup", c.easy_cleanup, missing) && ok;
  ok = bind(lib, "curl_easy_setopt", c.easy_setopt, missing) && ok;
  ok = bind(lib, "curl_easy_perform", c.easy_perform, missing) && ok;
  ok = bind(lib, "curl_easy_getinfo", c.easy_getinfo, missing) && ok;
  ok = bind(lib, "curl_easy_reset", c.easy_reset, missing) && ok;
  ok = bind(lib, "curl_easy_strerror", c.easy_strerror, missing) && ok;
  ok = bind(lib, "curl_slist_append", c.slist_append, missing) && ok;
  ok = bind(lib, "curl_slist_free_all", c.slist_free_all, missing) && ok;
  if (!ok) {
    return core::fail(fmt::format("HTTP 库加载失败：{} 缺少 {}", VEXA_CURL_SONAME, missing),
                      core::ErrorKind::kUnavailable);
  }
  // Kept open for the life of the process: handles live in clients until exit.
  const CURLcode init = c.global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    return core::fail(fmt::format("HTTP 库初始化失败：{}", c.easy_strerror(init)), core::ErrorKind::kUnavailable);
  }
  return c;
}

}  // namespace

core::Result<const CurlLibrary*> curl_library() {
  static const core::Result<CurlLibrary> library = open_library();
  if (!library) return std::unexpected(library.error());
  return &*library;
}

}  // namespace vexa::http
