// Status and Result<T>: the error value every layer below the object model
// returns. A failure names the operation, the path or subject when there is
// one, its kind, and errno (0 when the failure came from no system call, with
// a detail text in its place). Success costs no allocation.
#ifndef PLATFORM_STATUS_H_
#define PLATFORM_STATUS_H_

#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform {

class [[nodiscard]] Status {
 public:
  // What went wrong, for callers that act on it; the text is for people.
  enum class Kind : uint8_t {
    kOk,
    kNotFound,     // ENOENT, ENOTDIR; a table the database does not hold
    kExists,       // EEXIST, ENOTEMPTY; a duplicate key
    kNoSpace,      // ENOSPC, EDQUOT; a full database
    kOutOfMemory,  // ENOMEM
    kLink,         // ELOOP: a symbolic link met where none may be
    kBusy,         // a database another connection holds locked
    kReadOnly,     // EROFS; a database that may not be written
    kCorruption,   // stored data that is malformed
    kIOError,      // any other failed system call
    kFailed,       // none of these: a statement, a parser, a refused value
  };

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
  // A failed system call: `code` is its errno, which gives the kind.
  static Status FromErrno(std::string operation, std::string path, int code) {
    return Status(KindOfErrno(code), std::move(operation), std::move(path), code, std::string());
  }
  // A failure no errno describes (a database, a parser): `detail` says why.
  static Status Failed(std::string operation, std::string path, std::string detail,
                       Kind kind = Kind::kFailed) {
    return Status(kind, std::move(operation), std::move(path), 0, std::move(detail));
  }
  // A failure whose kind its errno does not give (a database's I/O error on
  // a vanished file is no missing table). `code` may be 0.
  static Status OfKind(Kind kind, std::string operation, std::string path, int code,
                       std::string detail) {
    return Status(kind, std::move(operation), std::move(path), code, std::move(detail));
  }

  // The kind of a failed system call's errno.
  static Kind KindOfErrno(int code);

  bool ok() const { return failure_ == nullptr; }
  Kind kind() const { return failure_ ? failure_->kind : Kind::kOk; }
  // errno of the failing call; 0 on success or for a failure without one.
  int code() const { return failure_ ? failure_->code : 0; }
  bool IsNotFound() const { return kind() == Kind::kNotFound; }
  bool IsExists() const { return kind() == Kind::kExists; }
  bool IsNoSpace() const { return kind() == Kind::kNoSpace; }
  bool IsLink() const { return kind() == Kind::kLink; }
  bool IsOutOfMemory() const { return kind() == Kind::kOutOfMemory; }
  const std::string& operation() const;
  const std::string& path() const;

  // "rename /a/x to /a/y: File exists", "insert users: disk is full", "ok".
  std::string ToString() const;

 private:
  struct Failure {
    Kind kind;
    std::string operation;
    std::string path;
    int code;
    std::string detail;
  };
  Status(Kind kind, std::string operation, std::string path, int code, std::string detail)
      : failure_(std::make_unique<Failure>(
            Failure{kind, std::move(operation), std::move(path), code, std::move(detail)})) {}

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
