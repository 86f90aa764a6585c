#pragma once

#include <curl/curl.h>

#include "vexa-core/src/error.hpp"

namespace vexa::http {

// libcurl, opened on the first outgoing request instead of at start-up: the
// library and the ~30 libraries it needs cost more loading time than the rest
// of the server before its first answer, and many runs never call out.
struct CurlLibrary {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
};

// The library, opened and globally initialised once (thread-safe); when it
// cannot be opened or initialised, the same kUnavailable error on every call.
core::Result<const CurlLibrary*> curl_library();

}  // namespace vexa::http
