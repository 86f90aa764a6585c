#include "vexa-core/src/zip_library.hpp"

namespace vexa::core {

const ZipCalls& zip_calls() {
  static const Result<ZipCalls> calls =
      open_table<ZipCalls>(VEXA_ZIP_SONAME, "ZIP 库加载失败",
                           [](SharedLibrary& lib, ZipCalls& table) { lib VEXA_ZIP_CALLS(VEXA_LIBRARY_BIND); });
  return opened_or_throw(calls);
}

}  // namespace vexa::core
