#pragma once
// Errors are values. An Error carries a message worded the way the system
// reports it, a kind for callers that must tell causes apart (a read that
// found no row, a constraint), and the cause it wraps.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova {

enum class ErrorKind {
  kOther,
  kNotFound,    // "record not found": a read that found no row
  kConstraint,  // the catalogue refused a write (unique or foreign key)
  kCancelled,   // a stop was requested
  kTimeout,
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  // The kind of this error, or of the innermost cause for a wrapped error.
  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

  // "context: cause message"; the cause's kind is kept.
  friend Error wrap(std::string_view context, Error cause);

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
};

inline Error wrap(std::string_view context, Error cause) {
  Error outer(std::string(context) + ": " + cause.message(), cause.kind());
  outer.cause_ = std::make_shared<const Error>(std::move(cause));
  return outer;
}

inline Error not_found_error() { return Error("record not found", ErrorKind::kNotFound); }

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail_wrap(std::string_view context, Error cause) {
  return std::unexpected<Error>(wrap(context, std::move(cause)));
}

}  // namespace kestrova
