// Tests of the storage roots' work folder as clients meet it: an archive
// deletion cut midway, and the listings, which never show the folder; what
// is planted in its place.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/work_folder.h"
#include "platform/file_system.h"
#include "platform/folder_tree.h"
#include "testing/transfer_fixture.h"
#include "testing/user_fields.h"

namespace testing_frames {
namespace {

class WorkFolderTest : public TransferTest {
 protected:
  Answer Alice(TransferClient::Handler handler, const std::string& elements) {
    return alice_client_.Call(handler,
                              RequestFrame(alice_client_.Xml(elements),
                                           FieldOf(alice_, &CUser::SessionKey)));
  }
  // The next start, as the engine runs it: the work folder is set aside with
  // the users loaded, and deleted there once the start is complete.
  void NextStart() {
    SetWorkFolderAside(storage_.path(), kAliceId);
    ClearSetAsideWork(storage_.path(), kAliceId, nullptr);
  }
};

// An archive deletion cut after its first removal, as by a kill, leaves the
// file whole or gone, never in between: here gone from the listings, from
// downloads and from new uploads; the next start clears what is left of it.
// A stored file holding a folder is refused untouched.
TEST_F(WorkFolderTest, AnArchiveDeleteCutMidwayLeavesTheFileGone) {
  ASSERT_EQ(Upload(alice_client_, "d\\a.txt", {"abc", "de", "f"}).header_status, 0u);
  ASSERT_EQ(Upload(alice_client_, "d\\b.txt", {"gh"}).header_status, 0u);
  Answer deleted;
  {
    int removals = 0;
    platform::ScopedRemoveFileFailure cut([&](const std::string&) { return ++removals > 1; });
    deleted = Alice(&CFileHost::DeleteFile, "<file>d\\a.txt</file>");
  }
  EXPECT_EQ(deleted.header_status, 0u);
  EXPECT_EQ(deleted["existed"], "1");
  auto listed = [&](TransferClient::Handler handler, const std::string& folder) {
    Answer answer = Alice(handler, "<folder>" + folder + "</folder><index>0</index>");
    return answer.text.substr(answer.text.find("<payload>"));
  };
  EXPECT_EQ(listed(&CFileHost::GetFileInfo, "d"),
            "<payload><file>b.txt</file><version>1</version><status>0</status><last>1</last>"
            "<index>1</index></payload>");
  EXPECT_EQ(listed(&CFileHost::GetFolderInfo, ""),
            "<payload><folder>d</folder><version>1</version><status>0</status><last>1</last>"
            "<index>1</index></payload>");
  EXPECT_EQ(alice_client_.DownloadInitialize("d\\a.txt", "a.txt").header_status, 108u);
  EXPECT_EQ(Upload(alice_client_, "d\\a.txt", {"new"}).header_status, 0u);

  std::string work = storage_.path() + kAliceId + "/" + kWorkFolderName;
  EXPECT_FALSE(std::filesystem::is_empty(work));
  NextStart();
  EXPECT_FALSE(platform::PathExists(work));
  EXPECT_FALSE(platform::PathExists(storage_.path() + kAliceId + "/" + kSetAsideWorkFolderName));

  ASSERT_TRUE(platform::CreateFolders(AliceFolder("d/b.txt") + "inside").ok());
  std::vector<std::string> before = Names(AliceFolder("d/b.txt"));
  Answer refused = Alice(&CFileHost::DeleteFile, "<file>d\\b.txt</file>");
  EXPECT_EQ(refused.header_status, 300u);
  EXPECT_EQ(refused["existed"], "1");
  EXPECT_EQ(Names(AliceFolder("d/b.txt")), before);
}

// A folder deletion cut midway, as by a kill, leaves nothing of the folder in
// sight, also when it names the whole root; the next start clears the rest.
TEST_F(WorkFolderTest, AFolderDeleteCutMidwayLeavesNothingInSight) {
  ASSERT_EQ(Upload(alice_client_, "k.txt", {"jk"}).header_status, 0u);  // beside "d"
  for (const std::string folder : {"d", ""}) {
    SCOPED_TRACE("folder '" + folder + "'");
    ASSERT_EQ(Upload(alice_client_, "d\\a.txt", {"abc", "de", "f"}).header_status, 0u);
    ASSERT_EQ(Upload(alice_client_, "d\\e\\b.txt", {"gh", "i"}).header_status, 0u);
    Answer deleted;
    {
      int removals = 0;
      platform::ScopedRemoveFileFailure cut([&](const std::string&) { return ++removals > 2; });
      deleted = Alice(&CFileHost::DeleteFolder, "<folder>" + folder + "</folder>");
    }
    EXPECT_EQ(deleted.header_status, 0u);
    EXPECT_EQ(deleted["existed"], "1");
    auto listed = [&](TransferClient::Handler handler, const std::string& in) {
      return Alice(handler, "<folder>" + in + "</folder><index>0</index>").text;
    };
    EXPECT_EQ(listed(&CFileHost::GetFolderInfo, "").find("<folder>"), std::string::npos);
    EXPECT_EQ(listed(&CFileHost::GetFileInfo, "").find("<file>k.txt</file>") != std::string::npos,
              !folder.empty());
    for (const char* file : {"d\\a.txt", "d\\e\\b.txt"}) {
      EXPECT_EQ(alice_client_.DownloadInitialize(file, "x").header_status, 108u) << file;
    }

    std::string work = storage_.path() + kAliceId + "/" + kWorkFolderName;
    EXPECT_FALSE(std::filesystem::is_empty(work));
    NextStart();
    EXPECT_FALSE(platform::PathExists(work));
    EXPECT_FALSE(platform::PathExists(storage_.path() + kAliceId + "/" + kSetAsideWorkFolderName));
    EXPECT_FALSE(platform::PathExists(AliceFolder("d")));
  }
}

// The host owns the work folders' names: a file or a link planted in their
// place is removed, never followed, by the deletions that need the work
// folder and by the next start, and deletions go on working.
TEST_F(WorkFolderTest, WhatIsPlantedInTheWorkFoldersPlaceIsRemovedNeverFollowed) {
  TestFolder outside;
  ASSERT_TRUE(platform::ReplaceFileAtomically(outside / "kept", "kept").ok());
  const std::string root = storage_.path() + kAliceId + "/";
  struct Planted {
    const char* what;
    std::function<bool(const std::string& path)> plant;
  } kinds[] = {
      {"a plain file", [](const std::string& path) {
         return platform::ReplaceFileAtomically(path, "x").ok();
       }},
      {"a link to a folder outside", [&](const std::string& path) {
         return symlink(outside.path().c_str(), path.c_str()) == 0;
       }},
      {"a dangling link", [&](const std::string& path) {
         return symlink((outside / "gone").c_str(), path.c_str()) == 0;
       }},
  };
  for (const Planted& planted : kinds) {
    SCOPED_TRACE(planted.what);
    for (const char* request : {"DeleteFile", "DeleteFolder"}) {
      SCOPED_TRACE(request);
      ASSERT_EQ(Upload(alice_client_, "d\\a.txt", {"abc"}).header_status, 0u);
      (void)platform::RemoveFolder(root + kWorkFolderName);  // the last round's
      ASSERT_TRUE(planted.plant(root + kWorkFolderName));
      Answer deleted = request == std::string("DeleteFile")
                           ? Alice(&CFileHost::DeleteFile, "<file>d\\a.txt</file>")
                           : Alice(&CFileHost::DeleteFolder, "<folder>d</folder>");
      EXPECT_EQ(deleted.header_status, 0u);
      EXPECT_EQ(deleted["existed"], "1");
      EXPECT_EQ(alice_client_.DownloadInitialize("d\\a.txt", "a.txt").header_status, 108u);
    }
    (void)platform::RemoveFolder(root + kWorkFolderName);
    for (const char* name : {kWorkFolderName, kSetAsideWorkFolderName}) {
      ASSERT_TRUE(planted.plant(root + name)) << name;
    }
    NextStart();
    for (const char* name : {kWorkFolderName, kSetAsideWorkFolderName}) {
      EXPECT_FALSE(platform::PathExists(root + name)) << name;
    }
    EXPECT_EQ(Names(outside.path()), std::vector<std::string>{"kept"});
  }
}

}  // namespace
}  // namespace testing_frames
