// Tests of SyncDatabase: a group's changes reaching another member, batches
// and acknowledgements, escaping, and the full resync.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "common/file_utils.h"
#include "platform/write_faults.h"
#include "testing/transfer_fixture.h"
#include "testing/user_fields.h"

namespace testing_frames {
namespace {

// Sends SyncDatabase requests as real clients would and checks both the answer text and the rows
// left in the queue. Rows get there through another member's requests, as when Bob's uploads,
// renames and deletes are queued for Carol, or straight from Queue when a test needs chosen ids.
// The transaction id of one answer is passed as the ack of a later call; until that happens the
// rows stay and are handed out again. Values reads repeated elements in answer order, so whole
// batches can be compared.
class SyncDatabaseTest : public TransferTest {
 protected:
  // The ack goes into the XML as it stands, so it must hold no markup. The session key is read at
  // each call and scrambles the request frame.
  Answer Sync(TransferClient& client, CUser* user, const std::string& ack, int sync,
              int resync = 0) {
    return client.Call(&CFileHost::SyncDatabase,
                       RequestFrame(client.Xml("<ack>" + ack + "</ack><sync>" +
                                               std::to_string(sync) + "</sync><forceresync>" +
                                               std::to_string(resync) + "</forceresync>"),
                                    FieldOf(user, &CUser::SessionKey)));
  }
  Answer Carol(const std::string& ack, int sync = 1, int resync = 0) {
    return Sync(carol_client_, carol_.get(), ack, sync, resync);
  }
  Answer Bob(const std::string& ack, int sync = 1, int resync = 0) {
    return Sync(bob_client_, bob_.get(), ack, sync, resync);
  }
  // Skips the file operations so that a test picks the sync id, which decides where the row comes
  // in the answer. A failed ASSERT_TRUE here leaves only this helper; the calling test runs on,
  // marked as failed.
  void Queue(const std::string& user_id, const std::string& sync_id, const std::string& name,
             const std::string& file_id = "f") {
    SyncAction action;
    action.ActionType = SAT_FileStored;
    action.SyncId = sync_id;
    action.FileId = file_id;
    action.SourceName = name;
    ASSERT_TRUE(master_->SyncActionsDatabase.AddAction(user_id, action).ok());
  }
  // Returns the texts still escaped, in answer order. An empty element counts too:
  // "<tname></tname>" yields "", so the positions in lists of different elements match up by
  // block.
  static std::vector<std::string> Values(const Answer& answer, const std::string& name) {
    std::vector<std::string> values;
    std::string open = "<" + name + ">";
    for (size_t at = answer.text.find(open); at != std::string::npos;
         at = answer.text.find(open, at + 1)) {
      size_t start = at + open.size();
      values.push_back(answer.text.substr(start, answer.text.find("</", start) - start));
    }
    return values;
  }
  Answer Send(TransferClient& client, CUser* user, TransferClient::Handler handler,
              const std::string& elements) {
    return client.Call(handler,
                       RequestFrame(client.Xml(elements), FieldOf(user, &CUser::SessionKey)));
  }
};

TEST_F(SyncDatabaseTest, OneMembersChangesReachTheOtherAndAreAcknowledged) {
  std::string client_xml =
      "<qorserve><syncid>s&amp;1</syncid><fsize>3</fsize><creationdate>11</creationdate>"
      "<modificationdate>12</modificationdate></qorserve>";
  Answer stored = Upload(bob_client_, "d\\a&amp;b.txt", {"abc"}, client_xml);
  ASSERT_EQ(stored.header_status, 0u);
  // Names in requests are XML text, so "&amp;" here is stored as a plain "&". Had it been stored
  // undecoded, the answer would escape it twice and show "&amp;amp;".
  ASSERT_EQ(Send(bob_client_, bob_.get(), &CFileHost::RenameFile,
                 "<file>d\\a&amp;b.txt</file><newfile>d\\c.txt</newfile>").header_status, 0u);
  Answer deleted = Send(bob_client_, bob_.get(), &CFileHost::DeleteFile, "<file>d\\c.txt</file>");
  ASSERT_EQ(deleted.header_status, 0u);

  Answer first = Carol("");
  ASSERT_EQ(first.header_status, 0u);
  EXPECT_EQ(first["count"], "3");
  std::string transaction = first["transaction"];
  EXPECT_EQ(transaction.size(), 36u);
  // Timestamp ids sort before the client's own.
  EXPECT_EQ(Values(first, "action"), (std::vector<std::string>{"6", "4", "2"}));
  // The rename comes first with both names, then the delete of the new name. The upload happened
  // before either but comes last, because its row carries the client's own id.
  EXPECT_EQ(Values(first, "sname"),
            (std::vector<std::string>{"d\\a&amp;b.txt", "d\\c.txt", "d\\a&amp;b.txt"}));
  EXPECT_EQ(Values(first, "tname"), (std::vector<std::string>{"d\\c.txt", "", ""}));
  EXPECT_EQ(Values(first, "syncid")[2], "s&amp;1");
  EXPECT_EQ(Values(first, "fid")[2], stored["fid"]);
  // The empty tname makes this match the upload's block; the rename's block has the same sname but
  // a target name.
  size_t block = first.text.find("<file>\r\n <sname>d\\a&amp;b.txt</sname>\r\n <tname></tname>\r\n");
  ASSERT_NE(block, std::string::npos);
  // From the last block to the end of the text, so the closing elements after the blocks are
  // compared as well.
  EXPECT_EQ(first.text.substr(first.text.rfind("<file>")),
            "<file>\r\n <sname>d\\a&amp;b.txt</sname>\r\n <tname></tname>\r\n <fid>" +
                stored["fid"] + "</fid>\r\n <syncid>s&amp;1</syncid>\r\n <action>2</action>\r\n"
                " <modificationdate>12</modificationdate>\r\n <creationdate>11</creationdate>\r\n"
                " <fsize>3</fsize>\r\n</file>\r\n<version>1</version><status>0</status>"
                "<transaction>" + transaction + "</transaction><count>3</count></payload>");
  EXPECT_TRUE(first.text.starts_with(
      "<?xml version=\"1.0\" encoding=\"utf-16\"?><payload><file>\r\n"));
  EXPECT_EQ(first.text.find("deviceid"), std::string::npos);

  // Carol fetches the stored version by the fid she was given.
  Answer download = carol_client_.DownloadInitialize("d\\c.txt", "qorserve",
                                                     "<x><fid>" + stored["fid"] + "</fid></x>");
  // The file has been renamed and deleted by now, yet the version is still served by its fid, so a
  // client that gets to the upload's row late can still fetch it.
  EXPECT_EQ(download.header_status, 0u);

  // With sync 0 the call only acknowledges: nothing is handed out, so the count is 0 and the
  // transaction id stays empty.
  Answer acknowledged = Carol(transaction, 0);
  EXPECT_EQ(acknowledged["count"], "0");
  EXPECT_EQ(acknowledged["transaction"], "");
  EXPECT_TRUE(QueuedActions(kCarolId).empty());
  // Bob made the changes, and none of them was queued for himself.
  EXPECT_TRUE(QueuedActions(kBobId).empty());
}

TEST_F(SyncDatabaseTest, BatchesOfFiftyGoUntilAcknowledged) {
  for (int i = 0; i < 120; ++i) {
    char id[24];
    // Zero padding makes text order equal number order; unpadded, "10" would sort before "9". The
    // id is 4 + 14 = 18 characters, which fits the buffer with its NUL.
    snprintf(id, sizeof id, "2026%014d", i);
    Queue(kCarolId, id, "n" + std::to_string(i));
  }
  Answer t1 = Carol("");
  // Without an acknowledgement the same 50 rows go out again, tagged with a new transaction id
  // that replaces the first.
  Answer again = Carol("");
  EXPECT_EQ(t1["count"], "50");
  EXPECT_EQ(Values(again, "sname"), Values(t1, "sname"));
  EXPECT_NE(again["transaction"], t1["transaction"]);
  // The older id no longer tags the rows: acknowledging it deletes nothing.
  EXPECT_EQ(Carol(t1["transaction"], 0)["count"], "0");
  EXPECT_EQ(QueuedActions(kCarolId).size(), 120u);

  // One call acknowledges and fetches: 50 of the 120 rows go, and the next batch starts at n50.
  // The call after it leaves 20, ending at n119.
  Answer t2 = Carol(again["transaction"]);
  EXPECT_EQ(t2["count"], "50");
  EXPECT_EQ(Values(t2, "sname").front(), "n50");
  Answer t3 = Carol(t2["transaction"]);
  EXPECT_EQ(t3["count"], "20");
  EXPECT_EQ(Values(t3, "sname").back(), "n119");
  // Unknown and repeated acknowledgements delete nothing.
  Carol("no-such-transaction", 0);
  Carol(t2["transaction"], 0);
  // The 20 rows of the third batch remain, since they carry that batch's id and it has not been
  // acknowledged yet.
  EXPECT_EQ(QueuedActions(kCarolId).size(), 20u);
  Answer done = Carol(t3["transaction"]);
  EXPECT_EQ(done["count"], "0");
  EXPECT_EQ(done["transaction"], "");
  EXPECT_TRUE(QueuedActions(kCarolId).empty());
}

// An answer holds no more actions than fit in a message of the bus; the
// rest go out with the next ones and none is lost or handed out twice.
TEST_F(SyncDatabaseTest, BatchesHoldNoMoreThanAnAnswerCarries) {
  // Each block takes a little over 20,000 bytes, so one fits with the frame and two never do: 20
  // rows need 20 answers.
  master_->MaxAnswerBytes = 40'000;
  for (int i = 0; i < 20; ++i) {
    char id[24];
    snprintf(id, sizeof id, "2026%014d", i);
    // 2,000 characters that escape to 10,000, 20,000 bytes of an answer.
    Queue(kCarolId, id, std::to_string(i) + std::string(2000, '&'));
  }
  std::vector<std::string> names;
  std::string ack;
  // Twenty passes with one action each and a 21st that finds the queue empty. The bound also ends
  // the loop if acknowledgements stopped removing rows.
  for (int batch = 0; batch <= 20; ++batch) {
    Answer answer = Carol(ack);
    ASSERT_EQ(answer.header_status, 0u);
    EXPECT_LE(carol_client_.last_response().size(), master_->MaxAnswerBytes);
    if (answer["count"] == "0") break;
    EXPECT_EQ(answer["count"], "1");
    // The number in front of the first '&' identifies the row; the escaped text still starts its
    // long part with '&'.
    for (const std::string& name : Values(answer, "sname")) names.push_back(name.substr(0, name.find('&')));
    ack = answer["transaction"];
  }
  std::vector<std::string> in_order;
  for (int i = 0; i < 20; ++i) in_order.push_back(std::to_string(i));
  EXPECT_EQ(names, in_order);
  EXPECT_TRUE(QueuedActions(kCarolId).empty());
}

TEST_F(SyncDatabaseTest, ClientChosenIdsAreEscaped) {
  Queue(kCarolId, "a<b", "x'y\"z>", "f&1");
  Answer answer = Carol("");
  EXPECT_EQ(Values(answer, "syncid"), std::vector<std::string>{"a&lt;b"});
  EXPECT_EQ(Values(answer, "sname"), std::vector<std::string>{"x&#39;y&quot;z&gt;"});
  EXPECT_EQ(Values(answer, "fid"), std::vector<std::string>{"f&amp;1"});
}

TEST_F(SyncDatabaseTest, ResyncRebuildsTheQueueFromTheTree) {
  std::string client_xml = "<qorserve><syncid>s1</syncid><fsize>5</fsize></qorserve>";
  ASSERT_EQ(Upload(bob_client_, "a\\b\\c", {"abcde"}, client_xml).header_status, 0u);
  Answer top = Upload(bob_client_, "top", {"xy"});
  ASSERT_EQ(Upload(bob_client_, "gone", {"z"}).header_status, 0u);
  ASSERT_EQ(Send(bob_client_, bob_.get(), &CFileHost::DeleteFile, "<file>gone</file>").header_status, 0u);
  // A folder without files must add nothing to the resync, which is why three rows are expected
  // below.
  EXPECT_TRUE(CreateFolderPath(GroupFolder("empty/folder")).ok());
  ASSERT_TRUE(QueuedActions(kBobId).empty());
  // Stands for a row Bob has already received: the next call tags it, and the acknowledgement sent
  // along with the resync removes it.
  Queue(kBobId, "0", "old");
  Answer old = Bob("");

  // The resync's rows go in before the acknowledgement and survive it.
  Answer rebuilt = Bob(old["transaction"], 1, 1);
  EXPECT_EQ(rebuilt["count"], "3");
  std::vector<SyncAction> actions = QueuedActions(kBobId);
  ASSERT_EQ(actions.size(), 3u);
  std::vector<std::string> names;
  for (const auto& action : actions) {
    EXPECT_EQ(action.ActionType, SAT_FileStored);
    names.push_back(action.SourceName);
  }
  std::sort(names.begin(), names.end());
  // "gone" was deleted by name but is still listed, and like the others as a stored file.
  EXPECT_EQ(names, (std::vector<std::string>{"a\\b\\c", "gone", "top"}));
  const SyncAction& client_row = actions.back();  // "s1" sorts after the timestamps
  EXPECT_EQ(client_row.SyncId, "s1");
  EXPECT_EQ(client_row.Filesize, 5u);
  for (const auto& action : actions) {
    if (action.SourceName == "top") {
      EXPECT_EQ(action.FileId, top["fid"]);
    }
    if (action.SourceName != "a\\b\\c") {
      // The size comes from the fsize the client sent, not from the stored data: "top" holds 2
      // bytes but was uploaded without one, so its row says 0.
      EXPECT_EQ(action.Filesize, 0u);
    }
  }
  // The resync touches Bob's queue only; the rows his changes made for Carol are still there.
  EXPECT_TRUE(QueuedActions(kCarolId).size() > 0);

  // A repeat adds only rows whose sync id is new.
  Bob("", 0, 1);
  // "s1" is in the queue already and is skipped, while "gone" and "top" get new timestamp ids: 3 +
  // 2 = 5.
  EXPECT_EQ(QueuedActions(kBobId).size(), 5u);

  // Nothing for a sync user without a group, nor for an archive user.
  ASSERT_EQ(Upload(alice_client_, "k", {"abc"}).header_status, 0u);
  EXPECT_EQ(Sync(alice_client_, alice_.get(), "", 1, 1)["count"], "0");
  EXPECT_TRUE(QueuedActions(kAliceId).empty());
  SetField(carol_, &CUser::SyncGroupId, "");
  // Carol still holds rows from Bob's changes, so the check compares counts instead of expecting
  // an empty queue.
  size_t carol_rows = QueuedActions(kCarolId).size();
  EXPECT_EQ(Carol("", 0, 1).header_status, 0u);
  EXPECT_EQ(QueuedActions(kCarolId).size(), carol_rows);
}

TEST_F(SyncDatabaseTest, AResyncThatCannotBeQueuedAnswers300AndKeepsTheAcknowledgedActions) {
  ASSERT_EQ(Upload(bob_client_, "a", {"abc"}).header_status, 0u);
  ASSERT_EQ(Upload(bob_client_, "b", {"de"}).header_status, 0u);
  Queue(kBobId, "0", "old");
  Answer old = Bob("");
  {
    // Only writes to the queue's database fail, so the request gets as far as the resync and is
    // refused there.
    platform::ScopedWriteFaults faults(
        [](const std::string& file) { return file.find("syncactions.db") != std::string::npos; });
    Answer refused = Bob(old["transaction"], 1, 1);
    EXPECT_EQ(refused.header_status, 300u);
    // A refusal carries no count element at all, which a client can tell from a count of 0.
    EXPECT_EQ(refused["count"], "<missing>");
  }
  std::vector<SyncAction> kept = QueuedActions(kBobId);
  // The request named this row's transaction, but SyncDatabase returned before reaching the
  // acknowledgement.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].SourceName, "old");

  // The row still carries the old id, so the same request now works: "old" goes, and the files "a"
  // and "b" come in.
  EXPECT_EQ(Bob(old["transaction"], 1, 1)["count"], "2");
  EXPECT_EQ(QueuedActions(kBobId).size(), 2u);
}

TEST_F(SyncDatabaseTest, ConcurrentDeliveriesAndChangesLoseNoAction) {
  constexpr int kChanges = 40;
  std::atomic<bool> changing{true};
  std::mutex seen_lock;
  std::set<std::string> seen;
  auto deliver = [&](TransferClient* client) {
    std::string ack;
    // A non-empty answer forces another pass, which sends its id as the ack, so a reader does not
    // stop while holding a batch it has not acknowledged.
    for (bool more = true; more || changing;) {
      Answer answer = Sync(*client, carol_.get(), ack, 1);
      ack = answer["transaction"];
      more = answer["count"] != "0";
      std::lock_guard<std::mutex> hold(seen_lock);
      for (const auto& name : Values(answer, "sname")) seen.insert(name);
    }
  };
  // Both readers act for Carol, so one can retag rows the other has just received. The other's
  // acknowledgement then misses those rows, and they go out again.
  TransferClient second(&host_, carol_.get());
  std::thread first_reader(deliver, &carol_client_);
  std::thread second_reader(deliver, &second);
  for (int i = 0; i < kChanges; ++i) {
    std::string name = "m" + std::to_string(i);
    ASSERT_EQ(Send(bob_client_, bob_.get(), &CFileHost::RenameFolder,
                   "<folder>" + name + "</folder><newfolder>n" + name + "</newfolder>")
                  .header_status, 0u);
  }
  changing = false;
  first_reader.join();
  second_reader.join();
  // Rows handed out twice may still wait for their last acknowledgement.
  deliver(&carol_client_);
  // A set of names allows repeated deliveries but shows a lost one: fewer than 40 names would mean
  // a row vanished before any reader saw it.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kChanges));
  EXPECT_TRUE(QueuedActions(kCarolId).empty());
}

TEST_F(SyncDatabaseTest, RefusedRequestsAnswerVersionAndStatusOnly) {
  master_->Paused = true;
  Answer paused = Carol("");
  EXPECT_EQ(paused.header_status, 500u);
  // Refusals use the indented layout with line breaks, unlike the unbroken head of a successful
  // sync answer.
  EXPECT_EQ(paused.text, "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<payload>\r\n"
                         "  <version>1</version>\r\n  <status>500</status>\r\n</payload>");
}

}  // namespace
}  // namespace testing_frames
