// Tests of storage confinement: a link planted at every depth of a stored
// file's path, and a hard-linked piece, against every request that reaches it.
// Each link points at an exact copy of the user's tree outside the root, so a
// request that followed one would answer as if the file were there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <regex>

#include "common/auto_cs_lock.h"
#include "platform/hard_link_guard.h"
#include "testing/sha1_of.h"
#include "testing/transfer_fixture.h"
#include "testing/user_fields.h"

namespace testing_frames {
namespace {

namespace fs = std::filesystem;

// Where the link lies, in the tree of the stored file "d\f.txt".
enum class Planted {
  kUserFolder,        // the storage root itself
  kMiddleFolder,      // "d"
  kStoredFileFolder,  // "d/f.txt"
  kPiece,             // piece 1
  kMetadata,
  kMarker,            // the archive user's marker, the sync user's index
  kHardLinkedPiece,   // piece 1 as a second name of the outside copy's piece
};

enum class Request {
  kDownloadInitialize,
  kDownloadPiece,  // piece 1
  kUploadFirstPiece,
  kUploadLaterPiece,  // piece 1 again
  kFinalize,
  kCancel,
  kDeleteFile,
  kRenameFile,
  kGetFileInfo,    // of "d": the status, then the names listed
  kGetFolderInfo,  // likewise
  kDeleteFolder,   // "d"
  kRenameFolder,   // "d" to "e"
  kResync,         // the number of actions the sync user's resync queues
  kRecount,        // the archive user's used storage after the recount
};

class ConfinementTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    master_->EventMask = 0;
    alice_fid_ = Upload(alice_client_, "d\\f.txt", {"in-0", "in-1"})["fid"];
    bob_fid_ = Upload(bob_client_, "d\\f.txt", {"in-0", "in-1"})["fid"];
    for (const char* leaf : {kAliceId, kGroupId}) {
      fs::copy(storage_ / leaf, templates_ / leaf, fs::copy_options::recursive);
    }
  }

  // The user's tree and its outside copy as uploaded, then the link planted.
  void Plant(Planted planted, const std::string& leaf, const std::string& fid) {
    for (const std::string& tree : {storage_ / leaf, outside_ / leaf}) {
      fs::remove_all(tree);
      fs::copy(templates_ / leaf, tree, fs::copy_options::recursive);
    }
    std::string entry;
    switch (planted) {
      case Planted::kUserFolder: entry = ""; break;
      case Planted::kMiddleFolder: entry = "/d"; break;
      case Planted::kStoredFileFolder: entry = "/d/f.txt"; break;
      case Planted::kPiece:
      case Planted::kHardLinkedPiece: entry = "/d/f.txt/" + PieceFileName(fid, 1); break;
      case Planted::kMetadata: entry = "/d/f.txt/" + fid + ".xml"; break;
      case Planted::kMarker: entry = std::string("/d/f.txt/") + kStoredFileMarker; break;
    }
    std::string inside = storage_ / leaf + entry;
    std::string outside = outside_ / leaf + entry;
    fs::remove_all(inside);
    if (planted == Planted::kHardLinkedPiece) {
      ASSERT_EQ(link(outside.c_str(), inside.c_str()), 0);
    } else {
      ASSERT_EQ(symlink(outside.c_str(), inside.c_str()), 0);
    }
  }

  // Every entry outside the root with its content (folders and links marked).
  std::map<std::string, std::string> Outside() const {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(outside_.path())) {
      std::string content = entry.is_symlink()     ? "-> " + fs::read_symlink(entry).string()
                            : entry.is_directory() ? "(folder)"
                                                   : Read(entry.path());
      entries[entry.path()] = content;
    }
    return entries;
  }

  std::string Send(TransferClient& client, CUser* user, TransferClient::Handler handler,
                   const std::string& elements) {
    return std::to_string(
        client.Call(handler,
                    RequestFrame(client.Xml(elements), FieldOf(user, &CUser::SessionKey)))
            .header_status);
  }

  // The status and the names of a listing of "d".
  std::string List(TransferClient& client, CUser* user, TransferClient::Handler handler,
                   const char* element) {
    Answer answer = client.Call(handler, RequestFrame(client.Xml("<folder>d</folder><index>0</index>"),
                                                      FieldOf(user, &CUser::SessionKey)));
    std::string listed = std::to_string(answer.header_status);
    std::regex item(std::string("<") + element + ">([^<]*)</" + element + ">");
    for (std::sregex_iterator it(answer.text.begin(), answer.text.end(), item), end; it != end;
         ++it) {
      listed += " " + (*it)[1].str();
    }
    return listed;
  }

  // What the request answers (see Request) when sent by `user`.
  std::string Run(Request request, TransferClient& client, CUser* user, const std::string& fid) {
    bool sync = user->UserType == UT_Sync;
    switch (request) {
      case Request::kDownloadInitialize:
        return std::to_string(
            client.DownloadInitialize("d\\f.txt", "", sync ? "<v><fid>" + fid + "</fid></v>" : "")
                .header_status);
      case Request::kDownloadPiece:
        return std::to_string(client.DownloadPiece("d\\f.txt", fid, 1).header_status);
      case Request::kUploadFirstPiece:
        return std::to_string(client.UploadPiece("d\\f.txt", "", 0, Bytes("new")).header_status);
      case Request::kUploadLaterPiece:
        return std::to_string(client.UploadPiece("d\\f.txt", fid, 1, Bytes("new!")).header_status);
      case Request::kFinalize:
        return std::to_string(client.UploadFinalize("d\\f.txt", fid, 8, 2).header_status);
      case Request::kCancel:
        return std::to_string(client.UploadFinalize("d\\f.txt", fid, 8, 2, "", 1).header_status);
      case Request::kDeleteFile:
        return Send(client, user, &CFileHost::DeleteFile, "<file>d\\f.txt</file>");
      case Request::kRenameFile:
        return Send(client, user, &CFileHost::RenameFile,
                    "<file>d\\f.txt</file><newfile>d\\g.txt</newfile>");
      case Request::kGetFileInfo: return List(client, user, &CFileHost::GetFileInfo, "file");
      case Request::kGetFolderInfo: return List(client, user, &CFileHost::GetFolderInfo, "folder");
      case Request::kDeleteFolder:
        return Send(client, user, &CFileHost::DeleteFolder, "<folder>d</folder>");
      case Request::kRenameFolder:
        return Send(client, user, &CFileHost::RenameFolder,
                    "<folder>d</folder><newfolder>e</newfolder>");
      case Request::kResync: {
        Answer answer = client.Call(
            &CFileHost::SyncDatabase,
            RequestFrame(client.Xml("<sync>1</sync><forceresync>1</forceresync>"),
                         FieldOf(user, &CUser::SessionKey)));
        // Acknowledged, so the next resync starts from an empty queue.
        Send(client, user, &CFileHost::SyncDatabase,
             "<ack>" + answer["transaction"] + "</ack><sync>0</sync>");
        return answer["count"];
      }
      case Request::kRecount:
        user->RecalculateStorageUsed(nullptr);
        return std::to_string(user->StorageUsed);
    }
    return "";
  }

  // The archive user and the sync user, each with what it should answer.
  struct Side {
    const char* expected;
    TransferClient& client;
    CUser* user;
    const char* leaf;
    const std::string& fid;
  };
  std::array<Side, 2> Sides(const char* archive, const char* sync) {
    return {{{archive, alice_client_, alice_.get(), kAliceId, alice_fid_},
             {sync, bob_client_, bob_.get(), kGroupId, bob_fid_}}};
  }

  TestFolder templates_, outside_;
  std::string alice_fid_, bob_fid_;
};

TEST_F(ConfinementTest, LinksAtEveryDepthReadAsAbsentAndLeaveTheOutsideAlone) {
  // Hard links count as planted where the kernel lets anyone link any file.
  platform::ScopedProtectedHardLinksSetting unguarded("0\n");
  using P = Planted;
  using R = Request;
  // The archive user's answer, then the sync user's; "" where it is not sent.
  struct Case {
    Planted planted;
    Request request;
    const char* archive;
    const char* sync;
  } cases[] = {
      // Nothing below a linked root is there; what would make the root fails.
      {P::kUserFolder, R::kDownloadInitialize, "108", "108"},
      {P::kUserFolder, R::kDownloadPiece, "110", "110"},
      {P::kUserFolder, R::kUploadFirstPiece, "300", "300"},
      {P::kUserFolder, R::kUploadLaterPiece, "300", "300"},
      {P::kUserFolder, R::kFinalize, "300", "300"},
      {P::kUserFolder, R::kCancel, "300", "0"},
      {P::kUserFolder, R::kDeleteFile, "0", "0"},
      {P::kUserFolder, R::kRenameFile, "108", "108"},
      {P::kUserFolder, R::kGetFileInfo, "109", "109"},
      {P::kUserFolder, R::kGetFolderInfo, "109", "109"},
      {P::kUserFolder, R::kDeleteFolder, "0", "0"},
      {P::kUserFolder, R::kRenameFolder, "300", "300"},
      {P::kUserFolder, R::kResync, "", "0"},
      {P::kUserFolder, R::kRecount, "0", ""},
      // A linked folder on the way: the same, and a folder renamed from it is made new.
      {P::kMiddleFolder, R::kDownloadInitialize, "108", "108"},
      {P::kMiddleFolder, R::kDownloadPiece, "110", "110"},
      {P::kMiddleFolder, R::kUploadFirstPiece, "300", "300"},
      {P::kMiddleFolder, R::kUploadLaterPiece, "300", "300"},
      {P::kMiddleFolder, R::kFinalize, "300", "300"},
      {P::kMiddleFolder, R::kCancel, "300", "0"},
      {P::kMiddleFolder, R::kDeleteFile, "0", "0"},
      {P::kMiddleFolder, R::kRenameFile, "108", "108"},
      {P::kMiddleFolder, R::kGetFileInfo, "109", "109"},
      {P::kMiddleFolder, R::kGetFolderInfo, "109", "109"},
      {P::kMiddleFolder, R::kDeleteFolder, "0", "0"},
      {P::kMiddleFolder, R::kRenameFolder, "0", "0"},
      {P::kMiddleFolder, R::kResync, "", "0"},
      {P::kMiddleFolder, R::kRecount, "0", ""},
      // A linked stored file is not listed; deleting its folder removes the link alone.
      {P::kStoredFileFolder, R::kDownloadInitialize, "108", "108"},
      {P::kStoredFileFolder, R::kDownloadPiece, "110", "110"},
      {P::kStoredFileFolder, R::kUploadFirstPiece, "300", "300"},
      {P::kStoredFileFolder, R::kUploadLaterPiece, "300", "300"},
      {P::kStoredFileFolder, R::kFinalize, "300", "300"},
      {P::kStoredFileFolder, R::kCancel, "0", "0"},
      {P::kStoredFileFolder, R::kDeleteFile, "0", "0"},
      {P::kStoredFileFolder, R::kRenameFile, "108", "108"},
      {P::kStoredFileFolder, R::kGetFileInfo, "0", "0"},
      {P::kStoredFileFolder, R::kGetFolderInfo, "0", "0"},
      {P::kStoredFileFolder, R::kDeleteFolder, "0", "0"},
      {P::kStoredFileFolder, R::kRenameFolder, "0", "0"},
      {P::kStoredFileFolder, R::kResync, "", "0"},
      {P::kStoredFileFolder, R::kRecount, "0", ""},
      // A linked piece is unreadable, missing from a scan and replaced by a write.
      {P::kPiece, R::kDownloadInitialize, "0", "0"},
      {P::kPiece, R::kDownloadPiece, "110", "110"},
      {P::kPiece, R::kUploadFirstPiece, "301", "0"},
      {P::kPiece, R::kUploadLaterPiece, "0", "0"},
      {P::kPiece, R::kFinalize, "111", "111"},
      {P::kPiece, R::kCancel, "99999", "0"},
      {P::kPiece, R::kDeleteFile, "0", "0"},
      {P::kPiece, R::kRenameFile, "0", "0"},
      {P::kPiece, R::kGetFileInfo, "0 f.txt", "0 f.txt"},
      {P::kPiece, R::kGetFolderInfo, "0", "0"},
      {P::kPiece, R::kDeleteFolder, "0", "0"},
      {P::kPiece, R::kRenameFolder, "0", "0"},
      {P::kPiece, R::kResync, "", "1"},
      {P::kPiece, R::kRecount, "4", ""},
      // Linked metadata: the version is not there; a finalize writes it anew.
      {P::kMetadata, R::kDownloadInitialize, "108", "108"},
      {P::kMetadata, R::kDownloadPiece, "0", "0"},
      {P::kMetadata, R::kUploadFirstPiece, "301", "0"},
      {P::kMetadata, R::kUploadLaterPiece, "0", "0"},
      {P::kMetadata, R::kFinalize, "0", "0"},
      {P::kMetadata, R::kCancel, "0", "0"},
      {P::kMetadata, R::kDeleteFile, "0", "0"},
      {P::kMetadata, R::kRenameFile, "0", "0"},
      {P::kMetadata, R::kGetFileInfo, "0 f.txt", "0 f.txt"},
      {P::kMetadata, R::kGetFolderInfo, "0", "0"},
      {P::kMetadata, R::kDeleteFolder, "0", "0"},
      {P::kMetadata, R::kRenameFolder, "0", "0"},
      {P::kMetadata, R::kResync, "", "0"},
      {P::kMetadata, R::kRecount, "8", ""},
      // A linked marker or index makes a plain folder; a new index replaces the link.
      {P::kMarker, R::kDownloadInitialize, "0", "0"},
      {P::kMarker, R::kDownloadPiece, "0", "0"},
      {P::kMarker, R::kUploadFirstPiece, "301", "0"},
      {P::kMarker, R::kUploadLaterPiece, "0", "0"},
      {P::kMarker, R::kFinalize, "0", "300"},
      {P::kMarker, R::kCancel, "99999", "0"},
      {P::kMarker, R::kDeleteFile, "0", "0"},
      {P::kMarker, R::kRenameFile, "0", "0"},
      {P::kMarker, R::kGetFileInfo, "0", "0"},
      {P::kMarker, R::kGetFolderInfo, "0 f.txt", "0 f.txt"},
      {P::kMarker, R::kDeleteFolder, "0", "0"},
      {P::kMarker, R::kRenameFolder, "0", "0"},
      {P::kMarker, R::kResync, "", "0"},
      {P::kMarker, R::kRecount, "8", ""},
      // A piece with a second name is neither served nor digested, and is
      // replaced, never written through.
      {P::kHardLinkedPiece, R::kDownloadPiece, "110", "110"},
      {P::kHardLinkedPiece, R::kUploadLaterPiece, "0", "0"},
      {P::kHardLinkedPiece, R::kFinalize, "111", "111"},
      {P::kHardLinkedPiece, R::kDeleteFile, "0", "0"},
      {P::kHardLinkedPiece, R::kDeleteFolder, "0", "0"},
  };
  for (const Case& c : cases) {
    for (const Side& side : Sides(c.archive, c.sync)) {
      if (*side.expected == '\0') continue;
      SCOPED_TRACE("planted " + std::to_string(static_cast<int>(c.planted)) + ", request " +
                   std::to_string(static_cast<int>(c.request)) + ", " + side.leaf);
      Plant(c.planted, side.leaf, side.fid);
      std::map<std::string, std::string> before = Outside();
      EXPECT_EQ(Run(c.request, side.client, side.user, side.fid), side.expected);
      EXPECT_EQ(Outside(), before);
    }
  }
}

// A snapshot of the storage tree made with hard links ("cp -al") gives every
// stored file a second name. Where the kernel guards hard links nobody could
// have linked in a file they cannot read, and the files are served as ever;
// where it does not (or says nothing), they count as planted.
TEST_F(ConfinementTest, HardLinkedFilesAreServedWhereTheKernelGuardsHardLinks) {
  std::string fid = bob_client_.UploadPiece("s\\g.txt", "", 0, Bytes("in-0"))["fid"];
  ASSERT_EQ(bob_client_.UploadPiece("s\\g.txt", fid, 1, Bytes("in-1")).header_status, 0u);
  fs::copy(storage_ / kGroupId, outside_ / "snapshot",
           fs::copy_options::recursive | fs::copy_options::create_hard_links);
  struct Case {
    std::optional<std::string> setting;  // fs.protected_hardlinks; nullopt: unreadable
    const char* answers;  // DownloadInitialize, DownloadPiece, finalize of s\g.txt, resync count
  } cases[] = {
      {"0\n", "108 110 111 0"},
      {std::nullopt, "108 110 111 0"},
      {"1\n", "0 0 0 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(unreadable)"));
    platform::ScopedProtectedHardLinksSetting setting(c.setting);
    // In this order: the finalize makes the resync find one more.
    std::string answers = Run(Request::kDownloadInitialize, bob_client_, bob_.get(), bob_fid_);
    answers += " " + Run(Request::kDownloadPiece, bob_client_, bob_.get(), bob_fid_);
    answers += " " + std::to_string(bob_client_.UploadFinalize("s\\g.txt", fid, 8, 2).header_status);
    answers += " " + Run(Request::kResync, bob_client_, bob_.get(), bob_fid_);
    EXPECT_EQ(answers, c.answers);
  }
}

// Files planted larger than any the host writes are refused without being
// read, and an index in another form than the host's larger than it parses
// is refused too. Each is otherwise sound (a piece of zeros behind its
// bytes, XML with a long comment), so reading it would have served it.
TEST_F(ConfinementTest, PlantedFilesLargerThanTheHostWritesAreRefusedUnread) {
  auto restore = [&](const std::string& leaf) {
    fs::remove_all(storage_ / leaf);
    fs::copy(templates_ / leaf, storage_ / leaf, fs::copy_options::recursive);
  };
  // The file's UTF-16 text with a comment after it, to past `bound` bytes.
  auto pad = [&](const std::string& path, uint64_t bound) {
    std::string comment = "<!--" + std::string(bound / 2, 'x') + "-->";
    std::string bytes = Read(path) + platform::Utf16ToLeBytes(platform::Utf8ToUtf16(comment));
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, bytes).ok());
  };
  for (const Side& side : Sides("", "")) {
    SCOPED_TRACE(side.leaf);
    bool sync = side.user->UserType == UT_Sync;
    const std::string folder = storage_ / side.leaf + "/d/f.txt/";
    ASSERT_EQ(truncate((folder + PieceFileName(side.fid, 1)).c_str(), kMaxPieceBytes + 1), 0);
    EXPECT_EQ(Run(Request::kDownloadPiece, side.client, side.user, side.fid), "110");
    restore(side.leaf);
    pad(folder + side.fid + ".xml", kMaxVersionMetadataBytes);
    EXPECT_EQ(Run(Request::kDownloadInitialize, side.client, side.user, side.fid),
              sync ? "108" : "300");
    restore(side.leaf);
    if (sync) {
      pad(folder + kStoredFileMarker, kMaxParsedIndexBytes);
      EXPECT_EQ(Run(Request::kResync, side.client, side.user, side.fid), "0");
      restore(side.leaf);
    }

    // A finalize compares the sizes it lists before it reads a piece: an
    // oversized one is not digested; pieces other than declared are, and
    // their digest answered with the 111.
    std::string fid = side.client.UploadPiece("u.txt", "", 0, Bytes("abcd"))["fid"];
    const std::string upload = storage_ / side.leaf + "/u.txt/";
    ASSERT_TRUE(platform::ReplaceFileAtomically(upload + PieceFileName(fid, 1), "ef").ok());
    ASSERT_EQ(truncate((upload + PieceFileName(fid, 1)).c_str(), kMaxPieceBytes + 1), 0);
    Answer oversized = side.client.UploadFinalize("u.txt", fid, 4 + kMaxPieceBytes + 1, 2);
    EXPECT_EQ(oversized.header_status, 111u);
    EXPECT_EQ(oversized["hash"], "");
    ASSERT_TRUE(platform::ReplaceFileAtomically(upload + PieceFileName(fid, 1), "ef").ok());
    Answer other_size = side.client.UploadFinalize("u.txt", fid, 7, 2);
    EXPECT_EQ(other_size.header_status, 111u);
    EXPECT_EQ(other_size["fs"], "6");
    EXPECT_EQ(other_size["hash"], Sha1Of("abcdef"));
    EXPECT_EQ(side.client.UploadFinalize("u.txt", fid, 6, 2).header_status, 0u);
  }
}

// A root moved aside after a request of the session, and a link to it put in
// its place: the next requests reach neither, though the first left the root
// open. They answer as for a missing root or a linked one.
TEST_F(ConfinementTest, ARootMovedAsideBetweenTwoRequestsIsNotReached) {
  using R = Request;
  struct Case {
    Request request;
    const char* archive;  // the archive user's answers, root missing, then linked
    const char* sync;
  } cases[] = {
      {R::kDownloadInitialize, "108 / 108", "108 / 108"},
      {R::kDownloadPiece, "110 / 110", "110 / 110"},
      {R::kUploadFirstPiece, "0 / 300", "0 / 300"},
      {R::kUploadLaterPiece, "300 / 300", "300 / 300"},
      {R::kFinalize, "300 / 300", "300 / 300"},
      {R::kCancel, "300 / 300", "0 / 0"},
      {R::kDeleteFile, "0 / 0", "0 / 0"},
      {R::kRenameFile, "108 / 108", "108 / 108"},
      {R::kGetFileInfo, "109 / 109", "109 / 109"},
      {R::kGetFolderInfo, "109 / 109", "109 / 109"},
      {R::kDeleteFolder, "0 / 0", "0 / 0"},
      {R::kRenameFolder, "0 / 300", "0 / 300"},
  };
  for (const Case& c : cases) {
    for (const Side& side : Sides(c.archive, c.sync)) {
      std::string answers;
      for (bool linked : {false, true}) {
        SCOPED_TRACE("request " + std::to_string(static_cast<int>(c.request)) + ", " + side.leaf +
                     (linked ? ", linked" : ", missing"));
        fs::remove_all(storage_ / side.leaf);
        fs::remove_all(outside_ / side.leaf);
        fs::copy(templates_ / side.leaf, storage_ / side.leaf, fs::copy_options::recursive);
        // This request leaves the root open for the next.
        ASSERT_EQ(Run(R::kDownloadPiece, side.client, side.user, side.fid), "0");
        fs::rename(storage_ / side.leaf, outside_ / side.leaf);
        if (linked) fs::create_directory_symlink(outside_ / side.leaf, storage_ / side.leaf);
        std::map<std::string, std::string> before = Outside();
        answers += (answers.empty() ? "" : " / ") + Run(c.request, side.client, side.user, side.fid);
        EXPECT_EQ(Outside(), before);
      }
      EXPECT_EQ(answers, side.expected);
    }
  }
}

// How many of this process's descriptors hold the folder `path` open.
int HandlesOn(const std::string& path) {
  int handles = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code unreadable;  // the iterator's own descriptor is gone by now
    if (fs::read_symlink(entry.path(), unreadable) == path) ++handles;
  }
  return handles;
}

// One root is kept open per user however many requests it serves, and it is
// let go when the session ends, the storage folder changes or the user goes,
// so no volume is held busy for a user that is no longer there.
TEST_F(ConfinementTest, OneRootIsKeptPerUserAndLetGoWhenTheUserLeavesIt) {
  const std::string root = storage_ / kAliceId;
  auto request = [&] {
    EXPECT_EQ(Run(Request::kDownloadPiece, alice_client_, alice_.get(), alice_fid_), "0");
  };
  request();
  request();
  EXPECT_EQ(HandlesOn(root), 1);

  alice_->put_StorageFolder(outside_.path());
  EXPECT_EQ(HandlesOn(root), 0);
  alice_->put_StorageFolder(storage_.path());
  request();
  EXPECT_EQ(HandlesOn(root), 1);

  std::string sid = FieldOf(alice_, &CUser::SessionId);
  ByteArray response;
  host_.Logout("127.0.0.1", "host", kAliceId, 1,
               RequestFrame(alice_client_.Xml(""), FieldOf(alice_, &CUser::SessionKey)), &response);
  EXPECT_EQ(ReadAnswer(response, "").header_status, 0u);
  EXPECT_EQ(HandlesOn(root), 0);

  {
    CAutoCsLock fields(&alice_->Lock);
    alice_->SessionId = alice_->SessionKey = sid;
  }
  request();
  EXPECT_EQ(HandlesOn(root), 1);
  master_->DeleteUser(alice_.get());
  EXPECT_EQ(HandlesOn(root), 0);
}

// Only a regular file is a marker: a folder of that name leaves its parent a
// plain folder, listed and walked like any other.
TEST_F(ConfinementTest, AMarkerNamedFolderLeavesItsParentAPlainFolder) {
  ASSERT_EQ(Upload(bob_client_, "p\\q.txt", {"abc"}).header_status, 0u);
  fs::create_directory(GroupFolder("p") + kStoredFileMarker);
  auto list = [&](TransferClient::Handler handler, const char* element) {
    Answer answer = bob_client_.Call(
        handler, RequestFrame(bob_client_.Xml("<folder></folder><index>0</index>"),
                              FieldOf(bob_, &CUser::SessionKey)));
    return answer.text.find(std::string("<") + element + ">p</" + element + ">") != std::string::npos;
  };
  EXPECT_TRUE(list(&CFileHost::GetFolderInfo, "folder"));
  EXPECT_FALSE(list(&CFileHost::GetFileInfo, "file"));
  // The resync walks into it: "d\f.txt" and "p\q.txt".
  EXPECT_EQ(Run(Request::kResync, bob_client_, bob_.get(), bob_fid_), "2");
}

}  // namespace
}  // namespace testing_frames
