/*
 * Rethrows the exception inside a try block to reach its what() text, so `failure` must not be
 * null.
 */
#include "vexa-core/src/detached.hpp"

#include <stdexcept>

#include "vexa-core/src/log.hpp"

namespace vexa::core {

void log_detached_failure(std::string_view what, std::exception_ptr failure, std::string_view target) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log::error(target, "{}异常结束：{}", what, e.what());
  } catch (...) {
    log::error(target, "{}异常结束", what);
  }
}

}  // namespace vexa::core
