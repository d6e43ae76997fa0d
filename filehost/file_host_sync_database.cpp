// CFileHost: SyncDatabase, which acknowledges, resyncs and hands out a sync
// user's queued actions.
#include "common/auto_cs_lock.h"
#include "common/base_log.h"
#include "common/file_log.h"
#include "common/guid_string.h"
#include "filehost/answer_text.h"
#include "filehost/escape_xml_text.h"
#include "filehost/file_host.h"
#include "filehost/file_host_request.h"
#include "filehost/payload_frame.h"
#include "filehost/sync_resync.h"
#include "host/sync_actions_database.h"
#include "platform/text.h"

namespace {

constexpr int kActionsPerAnswer = 50;

constexpr char kAnswerHead[] = "<?xml version=\"1.0\" encoding=\"utf-16\"?><payload>";

std::string AnswerTail(const std::string& transaction_id, uint64_t count) {
  return "<version>1</version><status>0</status><transaction>" + transaction_id + "</transaction><count>" +
         std::to_string(count) + "</count></payload>";
}

void AppendLine(std::string* text, std::string_view name, std::string_view value) {
  text->append(" <").append(name).append(">").append(value);
  text->append("</").append(name).append(">\r\n");
}

// Every text is escaped: a client-chosen id holding "&" would otherwise
// leave every other member unable to read its answers.
void AppendActionBlock(const SyncAction& action, std::string* text) {
  text->append("<file>\r\n");
  AppendLine(text, "sname", EscapeXmlText(action.SourceName));
  AppendLine(text, "tname", EscapeXmlText(action.TargetName));
  AppendLine(text, "fid", EscapeXmlText(action.FileId));
  AppendLine(text, "syncid", EscapeXmlText(action.SyncId));
  AppendLine(text, "action", std::to_string(static_cast<uint32_t>(action.ActionType)));
  AppendLine(text, "modificationdate", std::to_string(action.ModifyDate));
  AppendLine(text, "creationdate", std::to_string(action.CreateDate));
  AppendLine(text, "fsize", std::to_string(action.Filesize));
  text->append("</file>\r\n");
}

// Hands out up to 50 actions under a new transaction id, appending their
// blocks, as many as an answer of `max_answer_bytes` carries (the rest go
// out with the next ones); the id stays empty when none went out. An action
// too large for any answer goes out alone, and the bus refuses the answer.
uint64_t HandOutActions(CSyncActionsDatabase& database, const std::string& user_id,
                        uint64_t max_answer_bytes, std::string* transaction_id, std::string* blocks) {
  platform::Result<std::unique_ptr<SqlQueryResult>> query = database.QueryActions(user_id);
  if (!query.ok()) return 0;
  std::string id = CreateGuidString();
  uint64_t count = 0;
  uint64_t frame = AnswerFrameBytes(kAnswerHead + AnswerTail(id, kActionsPerAnswer));
  // One commit for the tags of the whole answer. Actions it could not tag
  // outlive the acknowledgement and are handed out again.
  (void)database.RunInTransaction([&] {
    SyncAction action;
    std::string block;
    while (count < kActionsPerAnswer && database.ReadNextAction(query->get(), user_id, nullptr, &action)) {
      block.clear();
      AppendActionBlock(action, &block);
      uint64_t bytes = 2 * static_cast<uint64_t>(platform::Utf16Length(block));
      if (count != 0 && frame + bytes > max_answer_bytes) break;  // read, not tagged: it goes out next time
      if (frame + bytes > max_answer_bytes) {
        LogPrintf(LOG_ERROR, "CFileHost::SyncDatabase - an action of %llu bytes does not fit in an answer",
                  static_cast<unsigned long long>(bytes));
      }
      database.TagAction(user_id, id, action);
      blocks->append(block);
      frame += bytes;
      ++count;
    }
    return platform::Status::Ok();
  });
  database.FreeResult(std::move(query).value());
  if (count != 0) *transaction_id = id;
  return count;
}

}  // namespace

HRESULT CFileHost::SyncDatabase(const std::string& UserId, int32_t PayloadVersion,
                                std::span<const uint8_t> Payload, ByteArray* Response) {
  FileHostRequest request(master_, "SyncDatabase", UserId, PayloadVersion, Payload);
  if (!request.Begin(PauseTest::kPaused)) {
    request.Finish(AnswerText(request.status()).Finish(), Response);
    return S_OK;
  }
  std::string ack = request.Text("ack");
  int32_t sync = request.Int("sync");
  int32_t force_resync = request.Int("forceresync");
  CUser* user = request.user();
  std::string user_id;
  {
    CAutoCsLock fields(&user->Lock);
    user_id = user->Id;
  }
  CSyncActionsDatabase& database = request.master()->SyncActionsDatabase;
  // The resync's rows go in before the acknowledgement, so they survive it.
  // A resync that could not be queued answers 300 and hands out nothing, and
  // the acknowledged actions stay: the client asks for both again.
  if (force_resync != 0) {
    if (platform::Status rebuilt = RebuildSyncDatabase(request.master(), user); !rebuilt.ok()) {
      request.Fail(kStatusFileSystemError, std::move(rebuilt));
      request.Finish(AnswerText(request.status()).Finish(), Response);
      return S_OK;
    }
  }
  // An acknowledgement that cannot be deleted hands its actions out again,
  // which a client applies as it did the first time.
  if (!ack.empty()) (void)database.DeleteTransaction(user_id, ack);
  std::string transaction_id, blocks;
  uint64_t count = 0;
  if (sync != 0) {
    count = HandOutActions(database, user_id, request.master()->MaxAnswerBytes, &transaction_id, &blocks);
  }
  std::string answer = kAnswerHead + blocks + AnswerTail(transaction_id, count);
  request.Finish(answer, Response);
  return S_OK;
}
