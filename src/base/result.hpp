/*
 * Carries either a value or an error text back to the caller, so a failure is returned and not
 * thrown. A function returns its value or the outcome of fail(), both of which convert implicitly,
 * and the caller tests ok() before it reads value() or error(). The void form holds an optional
 * error text, where no text means success.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qev {

// A failure travels as its plain text: that text is what a page or standard error receives.
struct Error {
  std::string text;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  const std::string& error() const { return std::get<Error>(state_).text; }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.text)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Valid only when ok() is false: a success holds no string to refer to.
  const std::string& error() const { return *error_; }

 private:
  std::optional<std::string> error_;
};

using Status = Result<void>;

inline Error fail(std::string text) { return Error{std::move(text)}; }

}  // namespace qev
