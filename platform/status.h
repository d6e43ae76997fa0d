// Status and Result<T>: the error value every layer below the object model
// returns. A failure names the operation, the path or subject when there is
// one, and errno (0 when the failure came from no system call, with a detail
// text in its place). Success costs no allocation.
#ifndef PLATFORM_STATUS_H_
#define PLATFORM_STATUS_H_

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform {

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  Status(const Status& other)
      : failure_(other.failure_ ? std::make_unique<Failure>(*other.failure_) : nullptr) {}
  Status& operator=(const Status& other) {
    if (this != &other)
      failure_ = other.failure_ ? std::make_unique<Failure>(*other.failure_) : nullptr;
    return *this;
  }
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;

  static Status Ok() { return Status(); }
  // A failed system call: `code` is its errno.
  static Status FromErrno(std::string operation, std::string path, int code) {
    return Status(std::move(operation), std::move(path), code, std::string());
  }
  // A failure no errno describes (a database, a parser): `detail` says why.
  static Status Failed(std::string operation, std::string path, std::string detail) {
    return Status(std::move(operation), std::move(path), 0, std::move(detail));
  }

  bool ok() const { return failure_ == nullptr; }
  // errno of the failing call; 0 on success or for a failure without one.
  int code() const { return failure_ ? failure_->code : 0; }
  bool IsNotFound() const;     // ENOENT or ENOTDIR
  bool IsExists() const;       // EEXIST or ENOTEMPTY
  bool IsNoSpace() const;      // ENOSPC or EDQUOT
  bool IsLink() const;         // ELOOP: a symbolic link met where none may be
  bool IsOutOfMemory() const;  // ENOMEM
  const std::string& operation() const;
  const std::string& path() const;

  // "rename /a/x to /a/y: File exists", "insert users: disk is full", "ok".
  std::string ToString() const;

 private:
  struct Failure {
    std::string operation;
    std::string path;
    int code;
    std::string detail;
  };
  Status(std::string operation, std::string path, int code, std::string detail)
      : failure_(std::make_unique<Failure>(
            Failure{std::move(operation), std::move(path), code, std::move(detail)})) {}

  std::unique_ptr<Failure> failure_;
};

// A value or the Status that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status status) : status_(std::move(status)) {  // NOLINT
    assert(!status_.ok() && "a Result made from a Status must carry a failure");
  }

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  T& value() & {
    assert(ok());
    return *value_;
  }
  const T& value() const& {
    assert(ok());
    return *value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(*value_);
  }
  // The value, or `fallback` when there is none.
  T value_or(T fallback) && {
    return value_.has_value() ? std::move(*value_) : std::move(fallback);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace platform

#endif  // PLATFORM_STATUS_H_
