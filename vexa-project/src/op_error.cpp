/*
 * Builds a refusal from a list of problems, repeating the first as its message.
 */
#include "vexa-project/src/op_error.hpp"

#include <utility>

namespace vexa::project {

OpError OpError::rejected(std::vector<std::string> problems, core::ErrorKind kind) {
  // front() is read before the list is moved away below.
  OpError e{core::Error(problems.front(), kind)};
  e.details = std::move(problems);
  return e;
}

}  // namespace vexa::project
