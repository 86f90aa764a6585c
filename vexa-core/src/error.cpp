/*
 * Builds errors and renders their cause chains. `causes_` is one flat list, outermost first:
 * caused_by() appends a cause's message and then its own list, and full() and report() print them
 * in that order.
 */
#include "vexa-core/src/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace vexa::core {

Error Error::from_system(std::error_code ec) {
  std::string text = ec.message();
  // Other categories keep their bare text, since their value is no system error number. On Linux,
  // errno 2 gives "No such file or directory (os error 2)".
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    text = fmt::format("{} (os error {})", text, ec.value());
  }
  return Error(std::move(text), ErrorKind::kInternal);
}

Error Error::from_errno(int err) { return from_system(std::error_code(err, std::generic_category())); }

Error& Error::caused_by(const Error& cause) {
  causes_.push_back(cause.message_);
  causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
  return *this;
}

Error& Error::caused_by(std::string cause_message) {
  causes_.push_back(std::move(cause_message));
  return *this;
}

Error& Error::with_field_path(std::string path) {
  field_path_ = std::move(path);
  return *this;
}

Error& Error::with_kind(ErrorKind kind) {
  kind_ = kind;
  return *this;
}

Error Error::context(std::string message) const {
  // The kind carries over to the new error; the field path stays behind on this one.
  Error outer(std::move(message), kind_);
  outer.caused_by(*this);
  return outer;
}

std::string Error::full() const {
  std::string out = message_;
  for (const auto& c : causes_) {
    out += ": ";
    out += c;
  }
  return out;
}

std::string Error::report() const {
  std::string out = message_;
  if (causes_.empty()) return out;
  out += "\n\nCaused by:";
  if (causes_.size() == 1) {
    out += "\n    ";
    out += causes_.front();
    return out;
  }
  for (std::size_t i = 0; i < causes_.size(); ++i) {
    // Width 5 puts a one-digit index after four spaces, in line with the single-cause form.
    out += fmt::format("\n{:>5}: {}", i, causes_[i]);
  }
  return out;
}

}  // namespace vexa::core
