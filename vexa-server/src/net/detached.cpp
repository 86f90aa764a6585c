#include "vexa-server/src/net/net.hpp"

#include "vexa-core/src/log.hpp"

namespace vexa::server {

void log_detached_failure(std::string_view what, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    core::log::error("orvanta::http", "{}异常结束：{}", what, e.what());
  } catch (...) {
    core::log::error("orvanta::http", "{}异常结束", what);
  }
}

}  // namespace vexa::server
