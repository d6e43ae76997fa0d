#include "filehost/version_index.h"

#include <gtest/gtest.h>

#include "filehost/stored_file_layout.h"
#include "platform/file_system.h"
#include "testing/test_folder.h"
#include "testing/utf16_file.h"

namespace {

constexpr char kFidA[] = "0a8f3c52-1d6e-4b7a-9c21-5e4f3a2b1c0d";
constexpr char kFidB[] = "1b9e4d63-2e7f-4c8b-8d32-6f5e4b3c2d1e";
constexpr char kFidC[] = "2c0f5e74-3f80-4d9c-9e43-7a6f5c4d3e2f";

class VersionIndexTest : public ::testing::Test {
 protected:
  std::string Marker() const {
    std::string content;
    if (platform::Result<std::string> content_read =
            platform::ReadWholeFile(folder_ / kStoredFileMarker);
        content_read.ok()) {
      content = std::move(content_read).value();
    }
    return content;
  }
  void WriteMarker(const std::string& content) {
    ASSERT_TRUE(platform::ReplaceFileAtomically(folder_ / kStoredFileMarker, content).ok());
  }

  TestFolder folder_;
  platform::ConfinedRoot root_ = std::move(platform::ConfinedRoot::Open(folder_.path())).value();
};

TEST_F(VersionIndexTest, WritesTheIndexFormat) {
  ASSERT_TRUE(CreateVersionIndex(root_, "").ok());
  EXPECT_EQ(Marker(), Utf16File("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<files/>\n"));

  ASSERT_TRUE(AppendVersionToIndex(root_, "", kFidA).ok());
  ASSERT_TRUE(AppendVersionToIndex(root_, "", kFidB).ok());
  EXPECT_EQ(Marker(), Utf16File(std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
                                            "<files>\n"
                                            "  <file>") + kFidA + "</file>\n"
                                "  <file>" + kFidB + "</file>\n"
                                "</files>\n"));
}

TEST_F(VersionIndexTest, KeepsEntriesOldestFirst) {
  ASSERT_TRUE(CreateVersionIndex(root_, "").ok());
  ASSERT_TRUE(AppendVersionsToIndex(root_, "", {kFidA, kFidB, kFidC}).ok());
  EXPECT_EQ(CountVersions(root_, ""), 3);
  std::string fid;
  ASSERT_TRUE(GetLastVersionId(root_, "", &fid));
  EXPECT_EQ(fid, kFidC);

  ASSERT_TRUE(PopOldestVersion(root_, "", &fid));
  EXPECT_EQ(fid, kFidA);
  std::vector<std::string> fids;
  ASSERT_TRUE(ReadVersionIndex(root_, "", &fids));
  EXPECT_EQ(fids, (std::vector<std::string>{kFidB, kFidC}));

  ASSERT_TRUE(PopOldestVersion(root_, "", &fid));
  ASSERT_TRUE(PopOldestVersion(root_, "", &fid));
  EXPECT_EQ(fid, kFidC);
  fid = "unchanged";
  EXPECT_FALSE(PopOldestVersion(root_, "", &fid));
  EXPECT_FALSE(GetLastVersionId(root_, "", &fid));
  EXPECT_EQ(fid, "unchanged");
  EXPECT_EQ(CountVersions(root_, ""), 0);
}

TEST_F(VersionIndexTest, ReadsAnIndexWrittenElsewhere) {
  WriteMarker(Utf16File(std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<files>\r\n"
                                    "  <file>") + kFidA + "</file>\r\n  <file></file>\r\n</files>\r\n"));
  EXPECT_EQ(CountVersions(root_, ""), 2);
  std::string fid;
  EXPECT_FALSE(GetLastVersionId(root_, "", &fid));  // the newest entry is empty
  ASSERT_TRUE(PopOldestVersion(root_, "", &fid));
  EXPECT_EQ(fid, kFidA);
}

TEST_F(VersionIndexTest, NeverReplacesAnExistingMarker) {
  WriteMarker("");  // an archive user's marker
  EXPECT_TRUE(CreateVersionIndex(root_, "").ok());
  EXPECT_EQ(Marker(), "");
}

TEST_F(VersionIndexTest, UnreadableIndexCountsAsAbsentAndStaysUnchanged) {
  for (const std::string& content : {std::string(), Utf16File("<files>"), std::string("<files/>")}) {
    SCOPED_TRACE(content);
    WriteMarker(content);
    std::string fid;
    std::vector<std::string> fids;
    EXPECT_FALSE(AppendVersionToIndex(root_, "", kFidA).ok());
    EXPECT_FALSE(PopOldestVersion(root_, "", &fid));
    EXPECT_FALSE(ReadVersionIndex(root_, "", &fids));
    EXPECT_EQ(CountVersions(root_, ""), 0);
    EXPECT_EQ(Marker(), content);
  }
  ASSERT_TRUE(platform::RemoveFile(folder_ / kStoredFileMarker).ok());
  EXPECT_FALSE(AppendVersionToIndex(root_, "", kFidA).ok());
  EXPECT_FALSE(platform::PathExists(folder_ / kStoredFileMarker));
}

}  // namespace
