// SyncAction: one queued change of a sync group member's files, and the ids
// that name actions.
#ifndef HOST_SYNC_ACTION_H_
#define HOST_SYNC_ACTION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The number the client receives as the action.
enum SyncActionType : int32_t {
  SAT_FileStored = 2,
  SAT_FileDeleted = 4,
  SAT_FileRenamed = 6,
  SAT_FolderDeleted = 10,
  SAT_FolderRenamed = 12,
};

// The FileId of every folder action.
inline constexpr char FolderActionFileId[] = "00000000-1111-2222-3333-444444444444";

struct SyncAction {
  int32_t ActionType = 0;
  std::string SourceName;  // client path below the storage root; the old path of a rename
  std::string TargetName;  // the new path of a rename
  std::string SyncId;      // never empty in a queued row
  std::string FileId;
  // The client's own figures, carried through unread.
  uint64_t Filesize = 0;
  uint64_t CreateDate = 0;
  uint64_t AccessDate = 0;
  uint64_t ModifyDate = 0;
  std::string Hash;
  std::string MetaData;
  uint64_t Flags = 0;
};

// The current UTC time as 18 digits, "%04d%02d%02d%02d%02d%02d%04d" (the
// milliseconds last, 0000 to 0999), so ids sort by time as text. Strictly
// increasing within the process: a clock that has not passed the last id
// gives that id plus 1 ms, so two actions of one millisecond keep both rows.
std::string FormatUtcTimestamp();

// The 18-digit form of a count of milliseconds since 1601-01-01 UTC.
std::string FormatTimestampMilliseconds(int64_t milliseconds);

// The count of milliseconds an id of the 18-digit form names; nullopt for
// any other text, such as a client's own sync id of another form.
std::optional<int64_t> TimestampMilliseconds(std::string_view id);

// The latest id a start may go on after: the ids a run before queued may lie
// ahead of the clock (a burst gives one millisecond per id), but a client may
// choose ids of the same form, and one more than a year ahead is passed over,
// which keeps the ids to their 18 digits.
std::string LatestKeptTimestamp();

// Makes FormatUtcTimestamp give ids after `id` from now on, when it is of the
// 18-digit form and not past LatestKeptTimestamp.
void KeepTimestampsAfter(std::string_view id);

// Forgets the ids handed out so far for one scope, as a new process starts
// without them; after it, ids go on after every one the process handed out.
class ScopedTimestampRestart {
 public:
  ScopedTimestampRestart();
  ~ScopedTimestampRestart();
  ScopedTimestampRestart(const ScopedTimestampRestart&) = delete;
  ScopedTimestampRestart& operator=(const ScopedTimestampRestart&) = delete;

 private:
  int64_t handed_out_before_;
};

#endif  // HOST_SYNC_ACTION_H_
