#include "vexa-core/src/json_document.hpp"

namespace vexa::core::json::detail {

Status read_document(Reader& r, ReadInto fn, void* out) {
  if (auto st = fn(r, out); !st) {
    ReadError e = std::move(st.error());
    r.place(e);
    return std::unexpected(std::move(e));
  }
  return r.finish();
}

}  // namespace vexa::core::json::detail
