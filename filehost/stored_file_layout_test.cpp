#include "filehost/stored_file_layout.h"

#include <gtest/gtest.h>

#include "filehost/version_index.h"
#include "platform/file_system.h"
#include "testing/test_folder.h"

namespace {

constexpr char kFid[] = "f1e2d3c4-b5a6-4978-8695-a4b3c2d1e0f9";
constexpr char kOtherFid[] = "0a8f3c52-1d6e-4b7a-9c21-5e4f3a2b1c0d";

class StoredFileLayoutTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& content = "x") {
    ASSERT_TRUE(platform::ReplaceFileAtomically(folder_ / name, content).ok());
  }
  bool Exists(const std::string& name) const { return platform::PathExists(folder_ / name); }
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<platform::DirEntry> entries;
    if (platform::Result<std::vector<platform::DirEntry>> entries_read =
            platform::ListDirectory(folder, "*");
        entries_read.ok()) {
      entries = std::move(entries_read).value();
    }
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    return names;
  }

  TestFolder folder_;
};

TEST_F(StoredFileLayoutTest, NamesPiecesAndMetadata) {
  EXPECT_EQ(PieceFileName(kFid, 0), std::string(kFid) + "_0.dat");
  EXPECT_EQ(PieceFileName(kFid, 18446744073709551615ull),
            std::string(kFid) + "_18446744073709551615.dat");
  EXPECT_EQ(VersionMetadataPath("/s/a/", kFid), std::string("/s/a/") + kFid + ".xml");
}

TEST_F(StoredFileLayoutTest, MarkerIsCreatedOnceAndKept) {
  EXPECT_FALSE(FolderHasIndexFile(folder_.path()));
  ASSERT_TRUE(CreateStoredFileMarker(folder_.path()).ok());
  EXPECT_TRUE(FolderHasIndexFile(folder_.path()));
  std::string content = "not empty";
  platform::Result<std::string> content_read = platform::ReadWholeFile(folder_ / kStoredFileMarker);
  EXPECT_TRUE(content_read.ok()) << content_read.status().ToString();
  if (content_read.ok()) content = std::move(content_read).value();
  EXPECT_EQ(content, "");

  EXPECT_FALSE(AppendVersionToIndex(folder_.path(), kFid).ok());  // an empty marker is no index
  ASSERT_TRUE(platform::RemoveFile(folder_ / kStoredFileMarker).ok());
  ASSERT_TRUE(CreateVersionIndex(folder_.path()).ok());
  ASSERT_TRUE(AppendVersionToIndex(folder_.path(), kFid).ok());
  EXPECT_TRUE(CreateStoredFileMarker(folder_.path()).ok());
  EXPECT_EQ(CountVersions(folder_.path()), 1);

  EXPECT_FALSE(CreateStoredFileMarker(folder_ / "missing/").ok());
}

TEST_F(StoredFileLayoutTest, FindVersionIdLooksAtTheFirstMetadataFileOnly) {
  std::string fid = "unchanged";
  EXPECT_FALSE(FindVersionId(folder_.path(), &fid));
  EXPECT_EQ(fid, "unchanged");

  Write(std::string(kFid) + ".xml");
  ASSERT_TRUE(FindVersionId(folder_.path(), &fid));
  EXPECT_EQ(fid, kFid);

  Write("zz.xml");  // sorts after the version's file
  ASSERT_TRUE(FindVersionId(folder_.path(), &fid));
  Write("a.xml");  // sorts first
  EXPECT_FALSE(FindVersionId(folder_.path(), &fid));
  EXPECT_EQ(fid, "");
}

TEST_F(StoredFileLayoutTest, DeleteVersionFilesTakesTheFidLiterally) {
  for (const char* name : {"a_0.dat", "a_1.dat", "ab_1.dat", "A_2.dat", "a.xml", "b_0.dat",
                           "a_.dat"}) {
    Write(name);
  }
  ASSERT_TRUE(CreateStoredFileMarker(folder_.path()).ok());
  DeleteVersionFiles(folder_.path(), "", true);
  DeleteVersionFiles(folder_.path(), "*", true);
  DeleteVersionFiles(folder_.path(), "?", true);
  EXPECT_EQ(Names(folder_.path()).size(), 8u);

  DeleteVersionFiles(folder_.path(), "a", false);
  EXPECT_EQ(Names(folder_.path()),
            (std::vector<std::string>{kStoredFileMarker, "a.xml", "ab_1.dat", "b_0.dat"}));
  DeleteVersionFiles(folder_.path(), "a", true);
  EXPECT_FALSE(Exists("a.xml"));
  EXPECT_TRUE(Exists("ab_1.dat"));
  EXPECT_TRUE(FolderHasIndexFile(folder_.path()));
}

TEST_F(StoredFileLayoutTest, MergeMovesVersionsAndAppendsTheSourceIndex) {
  std::string source = folder_ / "source/", target = folder_ / "target/";
  ASSERT_TRUE(platform::CreateFolder(source).ok() && platform::CreateFolder(target).ok());
  ASSERT_TRUE(CreateVersionIndex(source).ok() && CreateVersionIndex(target).ok());
  ASSERT_TRUE(AppendVersionsToIndex(target, {"t1", "t2"}).ok());
  ASSERT_TRUE(AppendVersionToIndex(source, kFid).ok());
  for (const std::string& name : {std::string(kFid) + "_0.dat", std::string(kFid) + ".xml"}) {
    ASSERT_TRUE(platform::ReplaceFileAtomically(source + name, "s").ok());
  }

  ASSERT_TRUE(MergeStoredFileFolder(source, target).ok());
  std::vector<std::string> fids;
  ASSERT_TRUE(ReadVersionIndex(target, &fids));
  EXPECT_EQ(fids, (std::vector<std::string>{"t1", "t2", kFid}));
  EXPECT_TRUE(Names(source).empty());
  EXPECT_EQ(Names(target), (std::vector<std::string>{kStoredFileMarker, std::string(kFid) + ".xml",
                                                     std::string(kFid) + "_0.dat"}));
}

TEST_F(StoredFileLayoutTest, MergeStopsAtANameTakenInTheTarget) {
  std::string source = folder_ / "source/", target = folder_ / "target/";
  ASSERT_TRUE(platform::CreateFolder(source).ok() && platform::CreateFolder(target).ok());
  ASSERT_TRUE(CreateVersionIndex(source).ok() && CreateVersionIndex(target).ok());
  ASSERT_TRUE(AppendVersionToIndex(source, kFid).ok());
  ASSERT_TRUE(platform::ReplaceFileAtomically(source + kFid + "_0.dat", "moved").ok());
  ASSERT_TRUE(platform::ReplaceFileAtomically(source + kOtherFid + ".xml", "source").ok());
  ASSERT_TRUE(platform::ReplaceFileAtomically(target + kOtherFid + ".xml", "target").ok());

  EXPECT_FALSE(MergeStoredFileFolder(source, target).ok());
  EXPECT_TRUE(platform::PathExists(target + kFid + "_0.dat"));  // moved before the failure
  std::string content;
  platform::Result<std::string> content_read = platform::ReadWholeFile(target + kOtherFid + ".xml");
  ASSERT_TRUE(content_read.ok()) << content_read.status().ToString();
  if (content_read.ok()) content = std::move(content_read).value();
  EXPECT_EQ(content, "target");
  EXPECT_EQ(CountVersions(target), 0);
  EXPECT_TRUE(FolderHasIndexFile(source));
}

}  // namespace
