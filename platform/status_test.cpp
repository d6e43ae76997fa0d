/*
 * Checks that a Status keeps what its maker was given and turns it into the right kind and text,
 * and that a Result holds either a value or such a failure. Table-driven cases build a Status
 * through its factory functions and compare ToString(), kind() and code() with expected values;
 * single checks then cover kinds given by hand, deep copies and access through Result. The
 * expected texts include the C library's English errno messages.
 */
#include "platform/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace platform {
namespace {

TEST(StatusTest, TextsNameOperationPathAndReason) {
  struct Case {
    Status status;
    const char* text;
  } cases[] = {
      {Status::Ok(), "ok"},
      {Status::FromErrno("rename", "/a/x to /a/y", EEXIST), "rename /a/x to /a/y: File exists"},
      {Status::FromErrno("open", "", ENOSPC), "open: No space left on device"},
      {Status::Failed("insert users", "", "database or disk is full"),
       "insert users: database or disk is full"},
      {Status::Failed("parse", "/d/zavs.xml", ""), "parse /d/zavs.xml: failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status.ToString(), c.text);
}

TEST(StatusTest, ClassifiesErrnoAndCopiesDeeply) {
  using Kind = Status::Kind;
  // EIO and EACCES have no kind of their own and must fall to kIOError, while code() still tells
  // them apart.
  struct Case {
    int code;
    Kind kind;
  } cases[] = {
      {ENOENT, Kind::kNotFound}, {ENOTDIR, Kind::kNotFound},   {EEXIST, Kind::kExists},
      {ENOTEMPTY, Kind::kExists}, {ENOSPC, Kind::kNoSpace},    {EDQUOT, Kind::kNoSpace},
      {ENOMEM, Kind::kOutOfMemory}, {ELOOP, Kind::kLink},      {EROFS, Kind::kReadOnly},
      {EIO, Kind::kIOError},      {EACCES, Kind::kIOError},
  };
  for (const Case& c : cases) {
    Status status = Status::FromErrno("op", "/x", c.code);
    EXPECT_EQ(status.kind(), c.kind) << c.code;
    EXPECT_EQ(status.code(), c.code);
  }
  EXPECT_TRUE(Status::FromErrno("open", "/x", ENOTDIR).IsNotFound());
  EXPECT_TRUE(Status::FromErrno("rmdir", "/x", ENOTEMPTY).IsExists());
  EXPECT_TRUE(Status::FromErrno("write", "/x", EDQUOT).IsNoSpace());
  EXPECT_TRUE(Status::FromErrno("openat2", "/x", ELOOP).IsLink());
  // Without an errno the kind is given, or a plain failure.
  EXPECT_EQ(Status::Failed("step", "", "busy").kind(), Kind::kFailed);
  EXPECT_EQ(Status::Failed("step", "", "locked", Kind::kBusy).kind(), Kind::kBusy);
  // ENOENT alone would give kNotFound; OfKind keeps the given kind, yet the text still comes from
  // the errno.
  Status io = Status::OfKind(Kind::kIOError, "step", "/d", ENOENT, "");
  EXPECT_FALSE(io.IsNotFound());
  EXPECT_EQ(io.ToString(), "step /d: No such file or directory");
  EXPECT_EQ(Status::Ok().kind(), Kind::kOk);
  EXPECT_FALSE(Status::Ok().IsNotFound());

  Status original = Status::FromErrno("unlink", "/x", EACCES);
  Status copy = original;
  // Assigning a success drops original's failure record, so the checks on copy pass only if it
  // owns a record of its own.
  original = Status::Ok();
  EXPECT_TRUE(original.ok());
  EXPECT_EQ(copy.code(), EACCES);
  EXPECT_EQ(copy.kind(), Kind::kIOError);
  EXPECT_EQ(copy.path(), "/x");
}

TEST(ResultTest, HoldsValueOrFailure) {
  Result<std::string> made(std::string("text"));
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(*made, "text");
  EXPECT_EQ(made->size(), 4u);
  EXPECT_TRUE(made.status().ok());

  Result<std::string> failed(Status::FromErrno("read", "/y", EIO));
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().ToString(), "read /y: Input/output error");
}

}  // namespace
}  // namespace platform
