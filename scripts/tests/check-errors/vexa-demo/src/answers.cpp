#include "vexa-demo/src/answers.hpp"

namespace vexa::demo {

Response not_found() { return Response{404, "{}"}; }  // finding
Response refused() { return Response::text(400, "no"); }  // finding
Response made() { return json_reply(201, Made{}); }  // finding
Response answer() { return error_reply(core::Error("找不到", core::ErrorKind::kNotFound)); }
Response ok() { return Response::json_text(kHttpOk, "{}"); }

int status_for_busy() {
  return 503;  // finding
}

bool locked_out(int code) {
  if (code == 429) return true;  // finding
  if (502 <= code) return true;  // finding
  return false;
}

bool worked(const http::HttpResponse& r) {
  if (r.status != 200) return false;  // finding
  return r.status_code() >= 200;  // finding
}

// Numbers that are no status: a size, a count, a port.
constexpr int kMaxRows = 500;
int rows() { return 200 + kMaxRows; }
int pause_ms(int tries) { return tries * 100; }

}  // namespace vexa::demo
