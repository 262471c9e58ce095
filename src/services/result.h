#pragma once
#include <optional>
#include <string>
#include <utility>

namespace zarn {

// A command's outcome: a value that resolves the page's call, or an error text that rejects it.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  static Result fail(std::string error) {
    Result r;
    r.error_ = std::move(error);
    return r;
  }
  bool ok() const { return value_.has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const std::string& error() const { return error_; }

 private:
  Result() = default;
  std::optional<T> value_;
  std::string error_;
};

}  // namespace zarn
