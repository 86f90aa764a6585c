#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vexa::core {

// What kind of failure an error is; the HTTP and MCP layers map it to a status.
enum class ErrorKind {
  kInternal,     // a storage or internal failure
  kInvalid,      // bad input from the caller
  kNotFound,     // an unknown id
  kForbidden,    // a local-only operation asked from another machine
  kPeer,         // a failing peer, download or plug-in
  kConflict,     // a change that conflicts with the project's state
  kUnavailable,  // a service that cannot do it now (a store on its fallback)
  kGone,         // something that was there and is not any more (an expired or used plan)
  kCancelled,    // an operation stopped on request before it ended (a stopped model call)
  // A request whose credentials do not hold (a peer's missing or wrong signature).
  kUnauthorized,
  // A caller shut out for a while after too many failed attempts.
  kLockedOut,
};

// The one error type of the system: a user-facing (Chinese) message, the chain
// of underlying causes (outermost first) and, for record readers, the path of
// the field that failed. Values are cheap to move and safe to copy.
class Error {
 public:
  Error() = default;
  // Every error says what kind of failure it is where it is made.
  explicit Error(std::string message, ErrorKind kind) : kind_(kind), message_(std::move(message)) {}

  // An error from an operating-system failure (kInternal); the message is the
  // system's text.
  static Error from_system(std::error_code ec);
  static Error from_errno(int err);

  ErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }
  const std::string& field_path() const { return field_path_; }

  // Appends `cause` (its message, then its own causes) below this error.
  Error& caused_by(const Error& cause);
  Error& caused_by(std::string cause_message);
  Error& with_field_path(std::string path);
  Error& with_kind(ErrorKind kind);

  // Wraps this error as the cause of a new error with `message`.
  Error context(std::string message) const;

  // "message: cause 0: cause 1 ...".
  std::string full() const;

  // The multi-line report written to standard error after "Error: ":
  // the message, then an empty line, "Caused by:" and the causes indented by
  // four spaces (numbered from 0 when there are several).
  std::string report() const;

  // The same kind, message, causes and field path: a failure that repeats.
  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_ = ErrorKind::kInternal;
  std::string message_;
  std::vector<std::string> causes_;
  std::string field_path_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that yields Result<T>.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message, ErrorKind kind) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}

}  // namespace vexa::core
