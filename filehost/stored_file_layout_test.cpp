/*
 * Runs the stored-file folder functions on real files and checks what they leave on disk. The
 * fixture writes and lists files through plain platform paths, while the functions under test
 * reach the same folder through a ConfinedRoot, so one view confirms the other. The marker and the
 * version index share one file name, which is why some tests start from an empty marker and the
 * merge tests from an index in both folders.
 */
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
    // An ASSERT in a helper returns from the helper alone: after a failed write the test is marked
    // failed but runs on.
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
  // Must stay below folder_: members are initialised in declaration order, and this one opens
  // folder_'s path.
  platform::ConfinedRoot root_ = std::move(platform::ConfinedRoot::Open(folder_.path())).value();
};

TEST_F(StoredFileLayoutTest, NamesPiecesAndMetadata) {
  EXPECT_EQ(PieceFileName(kFid, 0), std::string(kFid) + "_0.dat");
  // The largest uint64_t, 2^64 - 1: the index must reach the name unsigned and with all its 20
  // digits.
  EXPECT_EQ(PieceFileName(kFid, 18446744073709551615ull),
            std::string(kFid) + "_18446744073709551615.dat");
  EXPECT_EQ(VersionMetadataPath("/s/a/", kFid), std::string("/s/a/") + kFid + ".xml");
}

TEST_F(StoredFileLayoutTest, MarkerIsCreatedOnceAndKept) {
  EXPECT_FALSE(FolderHasIndexFile(root_, ""));
  ASSERT_TRUE(CreateStoredFileMarker(root_, "").ok());
  EXPECT_TRUE(FolderHasIndexFile(root_, ""));
  // Starts non-empty so that a failed read cannot pass for an empty marker.
  std::string content = "not empty";
  platform::Result<std::string> content_read = platform::ReadWholeFile(folder_ / kStoredFileMarker);
  EXPECT_TRUE(content_read.ok()) << content_read.status().ToString();
  if (content_read.ok()) content = std::move(content_read).value();
  EXPECT_EQ(content, "");

  EXPECT_FALSE(AppendVersionToIndex(root_, "", kFid).ok());  // an empty marker is no index
  // The index goes under the marker's name, so the empty marker makes way first.
  ASSERT_TRUE(platform::RemoveFile(folder_ / kStoredFileMarker).ok());
  ASSERT_TRUE(CreateVersionIndex(root_, "").ok());
  ASSERT_TRUE(AppendVersionToIndex(root_, "", kFid).ok());
  // CreateNew fails on the taken name, but a regular file there counts as success. The count of 1
  // below shows that the index kept its entry.
  EXPECT_TRUE(CreateStoredFileMarker(root_, "").ok());
  EXPECT_EQ(CountVersions(root_, ""), 1);

  EXPECT_FALSE(CreateStoredFileMarker(root_, "missing/").ok());
}

// Only a regular file is a marker: a folder of that name leaves its parent a
// plain folder, and neither it nor its contents are taken for an index.
TEST_F(StoredFileLayoutTest, AMarkerNamedFolderIsNoMarker) {
  ASSERT_TRUE(platform::CreateFolder(folder_ / kStoredFileMarker).ok());
  EXPECT_FALSE(FolderHasIndexFile(root_, ""));
  // CreateNew fails here too, but what holds the name is no regular file, so its error is
  // returned.
  EXPECT_FALSE(CreateStoredFileMarker(root_, "").ok());
  EXPECT_FALSE(CreateVersionIndex(root_, "").ok());
  EXPECT_FALSE(AppendVersionToIndex(root_, "", kFid).ok());
  EXPECT_TRUE(platform::IsDirectoryPath(folder_ / kStoredFileMarker));
}

TEST_F(StoredFileLayoutTest, FindVersionIdLooksAtTheFirstMetadataFileOnly) {
  // Tells the two failures apart: without metadata files `fid` keeps this text, while a first name
  // of the wrong length clears it.
  std::string fid = "unchanged";
  EXPECT_FALSE(FindVersionId(root_, "", &fid));
  EXPECT_EQ(fid, "unchanged");

  // The 36 characters of the fid and the 4 of ".xml" make the 40 that FindVersionId asks for.
  Write(std::string(kFid) + ".xml");
  ASSERT_TRUE(FindVersionId(root_, "", &fid));
  EXPECT_EQ(fid, kFid);

  Write("zz.xml");  // sorts after the version's file
  ASSERT_TRUE(FindVersionId(root_, "", &fid));
  ASSERT_TRUE(platform::CreateFolder(folder_ / "0.xml").ok());  // sorts first, but no file
  ASSERT_TRUE(FindVersionId(root_, "", &fid));
  // Five characters instead of 40: the search ends in failure here and does not go on to the valid
  // name behind it.
  Write("a.xml");  // sorts first
  EXPECT_FALSE(FindVersionId(root_, "", &fid));
  EXPECT_EQ(fid, "");
}

// A fid in another letter case names another version: its files stay.
TEST_F(StoredFileLayoutTest, DeleteVersionFilesTakesTheFidLiterally) {
  for (const char* name : {"a_0.dat", "a_1.dat", "ab_1.dat", "A_2.dat", "a.xml", "b_0.dat",
                           "a_.dat"}) {
    Write(name);
  }
  ASSERT_TRUE(CreateStoredFileMarker(root_, "").ok());
  DeleteVersionFiles(root_, "", "", true);
  // A wildcard is compared as plain text: the prefix is "*_", which none of these names starts
  // with.
  DeleteVersionFiles(root_, "", "*", true);
  DeleteVersionFiles(root_, "", "?", true);
  // The seven files written above and the marker.
  EXPECT_EQ(Names(folder_.path()).size(), 8u);

  // Takes a_0.dat, a_1.dat and also a_.dat: its 6 characters are just the prefix "a_" plus 4, the
  // shortest name that counts as a piece.
  DeleteVersionFiles(root_, "", "a", false);
  // The expected order compares letters as capitals: "B" (0x42) comes before "_" (0x5F), so
  // ab_1.dat precedes A_2.dat.
  EXPECT_EQ(Names(folder_.path()), (std::vector<std::string>{kStoredFileMarker, "a.xml", "ab_1.dat",
                                                             "A_2.dat", "b_0.dat"}));
  DeleteVersionFiles(root_, "", "a", true);
  EXPECT_FALSE(Exists("a.xml"));
  EXPECT_TRUE(Exists("ab_1.dat"));
  EXPECT_TRUE(FolderHasIndexFile(root_, ""));
}

TEST_F(StoredFileLayoutTest, MergeMovesVersionsAndAppendsTheSourceIndex) {
  std::string source = "source/", target = "target/";
  ASSERT_TRUE(root_.CreateFolder(source).ok() && root_.CreateFolder(target).ok());
  ASSERT_TRUE(CreateVersionIndex(root_, source).ok() && CreateVersionIndex(root_, target).ok());
  ASSERT_TRUE(AppendVersionsToIndex(root_, target, {"t1", "t2"}).ok());
  ASSERT_TRUE(AppendVersionToIndex(root_, source, kFid).ok());
  for (const std::string& name : {std::string(kFid) + "_0.dat", std::string(kFid) + ".xml"}) {
    Write(source + name, "s");
  }

  ASSERT_TRUE(MergeStoredFileFolder(root_, source, target).ok());
  std::vector<std::string> fids;
  ASSERT_TRUE(ReadVersionIndex(root_, target, &fids));
  // The target's own versions keep their place and the source's follow, so the source's last
  // version becomes the last of the merged index.
  EXPECT_EQ(fids, (std::vector<std::string>{"t1", "t2", kFid}));
  // The marker is gone as well; the emptied folder is left for the caller to delete.
  EXPECT_TRUE(Names(folder_ / source).empty());
  EXPECT_EQ(Names(folder_ / target), (std::vector<std::string>{kStoredFileMarker, std::string(kFid) + ".xml",
                                                     std::string(kFid) + "_0.dat"}));
}

TEST_F(StoredFileLayoutTest, MergeStopsAtANameTakenInTheTarget) {
  std::string source = "source/", target = "target/";
  ASSERT_TRUE(root_.CreateFolder(source).ok() && root_.CreateFolder(target).ok());
  ASSERT_TRUE(CreateVersionIndex(root_, source).ok() && CreateVersionIndex(root_, target).ok());
  ASSERT_TRUE(AppendVersionToIndex(root_, source, kFid).ok());
  Write(source + kFid + "_0.dat", "moved");
  // Pieces move before metadata, so the .dat file is already across when this name, taken in the
  // target, stops the merge.
  Write(source + kOtherFid + ".xml", "source");
  Write(target + kOtherFid + ".xml", "target");

  EXPECT_FALSE(MergeStoredFileFolder(root_, source, target).ok());
  EXPECT_TRUE(Exists(target + kFid + "_0.dat"));  // moved before the failure
  std::string content;
  platform::Result<std::string> content_read =
      platform::ReadWholeFile(folder_ / target + kOtherFid + ".xml");
  ASSERT_TRUE(content_read.ok()) << content_read.status().ToString();
  if (content_read.ok()) content = std::move(content_read).value();
  EXPECT_EQ(content, "target");
  // Index entries are appended after both moves, so a failed move leaves the target's index as it
  // was and the source's marker in place.
  EXPECT_EQ(CountVersions(root_, target), 0);
  EXPECT_TRUE(FolderHasIndexFile(root_, source));
}

}  // namespace
