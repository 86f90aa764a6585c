/*
 * Loads libcurl at run time, binds its functions into a table of pointers and runs its global
 * initialisation. The outcome, table or error, is kept in a function-local static, so later
 * callers share it and a failed load is not tried again.
 */
#include "vexa-http/src/curl_library.hpp"

#include <fmt/format.h>

#include "vexa-core/src/shared_library.hpp"

namespace vexa::http {

namespace {

core::Result<CurlLibrary> open_library() {
  auto opened =
      core::open_table<CurlLibrary>(VEXA_CURL_SONAME, "HTTP 库加载失败", [](core::SharedLibrary& lib, CurlLibrary& c) {
        lib.bind("curl_global_init", c.global_init)
            .bind("curl_easy_init", c.easy_init)
            .bind("curl_easy_cleanup", c.easy_cleanup)
            .bind("curl_easy_setopt", c.easy_setopt)
            .bind("curl_easy_perform", c.easy_perform)
            .bind("curl_easy_getinfo", c.easy_getinfo)
            .bind("curl_easy_reset", c.easy_reset)
            .bind("curl_easy_strerror", c.easy_strerror)
            .bind("curl_slist_append", c.slist_append)
            .bind("curl_slist_free_all", c.slist_free_all);
      });
  // Without a table there is no pointer to call global_init through.
  if (!opened) return opened;
  // Kept open for the life of the process: handles live in clients until exit.
  const CURLcode init = opened->global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    return core::fail(fmt::format("HTTP 库初始化失败：{}", opened->easy_strerror(init)), core::ErrorKind::kUnavailable);
  }
  return opened;
}

}  // namespace

core::Result<const CurlLibrary*> curl_library() {
  static const core::Result<CurlLibrary> library = open_library();
  if (!library) return std::unexpected(library.error());
  // Points into the static above, so a caller may keep the pointer and must not free it.
  return &*library;
}

}  // namespace vexa::http
