#pragma once
// Errors are values. An Error carries a message worded the way the system
// reports it, a kind for callers that must tell causes apart (a read that
// found no row, a constraint), and the cause it wraps.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace kestrova {

enum class ErrorKind {
  kOther,
  kNotFound,    // "record not found": a read that found no row
  kConstraint,  // the catalogue refused a write (unique or foreign key)
  kCancelled,   // a stop was requested
  kTimeout,
  kRefused,  // the peer turned down our credentials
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

// std::expected itself is not [[nodiscard]] in libstdc++ 12, so a call whose
// error nobody reads would compile silently. Result is std::expected with the
// attribute and nothing else: the whole std::expected interface stays, and a
// caller that really means to go on after a failure has to say so (and log it).
template <typename T>
class Result;
template <typename T>
inline constexpr bool kIsResult = false;
template <typename T>
inline constexpr bool kIsResult<Result<T>> = true;
// What a Result<T> is compared with as with its value: anything but another
// Result; nothing for a Status.
template <typename U, typename T>
concept ComparedAsValue = !std::is_void_v<T> && !kIsResult<U>;

template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}

  // For `value == result`, std::expected's own operator would take the
  // Result on the right for the value to compare with, and recurse.
  template <ComparedAsValue<T> U>
  friend constexpr bool operator==(const Result& result, const U& value) {
    return result.has_value() && *result == value;
  }
};
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail_wrap(std::string_view context, Error cause) {
  return std::unexpected<Error>(wrap(context, std::move(cause)));
}

}  // namespace kestrova
