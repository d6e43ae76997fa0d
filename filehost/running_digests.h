// RunningDigests: the digests of uploads in flight, fed on worker threads
// from each piece just written while the client sends the next one.
#ifndef FILEHOST_RUNNING_DIGESTS_H_
#define FILEHOST_RUNNING_DIGESTS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "filehost/piece_scan.h"
#include "platform/confined_root.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

// An upload's digest follows its pieces only while they are written in
// order (0, 1, 2, ...): a piece out of order, written again, not written or
// sent by another user or to another folder drops it, and the finalize then
// reads every piece back as it would without one. Pieces are hashed from
// their files (still in the page cache) as they come, and their writeback
// is started then, so the finalize's sync finds little left to write. The
// workers start with the first upload: an object that follows none runs no
// thread, and a child forked before then starts its own.
class RunningDigests {
 public:
  struct Limits {
    size_t threads = 4;    // workers shared by all uploads
    size_t per_owner = 4;  // uploads of one user; past it, its least recently fed goes
    size_t total = 32;     // uploads of all users, the same way
  };

  // An upload is one user's (`owner`) version `fid` in one stored-file
  // folder; its pieces and finalize must all name the same.
  struct Upload {
    const void* owner;
    std::string folder;
    std::string fid;
  };

  explicit RunningDigests(Limits limits);
  RunningDigests() : RunningDigests(Limits{}) {}
  ~RunningDigests();
  RunningDigests(const RunningDigests&) = delete;
  RunningDigests& operator=(const RunningDigests&) = delete;

  // Piece 0 of `upload` was written into `folder`, the stored-file folder
  // opened. All calls are safe from any thread.
  void Start(const Upload& upload, platform::ConfinedRoot folder);
  // A later piece was written, or its write failed (`written` false).
  void PieceWritten(const Upload& upload, uint64_t index, bool written);
  // The upload's digest so far, for its finalize, which reads the pieces
  // after it; none when there is none. The upload is forgotten either way.
  std::optional<HashedPieces> Take(const Upload& upload);
  // Forgets an upload (a cancel), or all uploads of `owner` (a logout).
  void Drop(const std::string& fid);
  void DropOwner(const void* owner);
  // Whether the upload's digest is followed now.
  bool Follows(const std::string& fid) const;

 private:
  // Its fields but `hashed` are guarded by mutex_, which the checks cannot
  // name from a nested struct.
  struct Followed {
    explicit Followed(platform::ConfinedRoot folder) : pieces(std::move(folder)) {}
    const void* owner = nullptr;
    std::string folder;
    platform::ConfinedRoot pieces;  // the stored-file folder
    uint64_t written = 1;           // pieces 0 to written - 1 came in order
    uint64_t last_use = 0;
    bool scheduled = false;  // on the ready list or with a worker
    bool working = false;    // a worker is hashing one of its pieces
    bool stopped = false;    // taken or dropped: workers leave it
    bool broken = false;     // a piece could not be read back
    HashedPieces hashed;     // changed only by the one worker working on it
  };
  using Uploads = std::unordered_map<std::string, std::shared_ptr<Followed>>;

  static bool IsOf(const Followed& followed, const Upload& upload);
  void WorkerLoop();
  void StartWorkers() REQUIRES(mutex_);
  void Schedule(const std::shared_ptr<Followed>& upload) REQUIRES(mutex_);
  void Forget(Uploads::iterator upload) REQUIRES(mutex_);
  void MakeRoomFor(const void* owner) REQUIRES(mutex_);

  const Limits limits_;
  mutable platform::Mutex mutex_;
  platform::CondVar work_ready_{&mutex_};
  platform::CondVar piece_done_{&mutex_};
  Uploads uploads_ GUARDED_BY(mutex_);
  std::deque<std::shared_ptr<Followed>> ready_ GUARDED_BY(mutex_);
  uint64_t uses_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool workers_started_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> workers_ GUARDED_BY(mutex_);
};

#endif  // FILEHOST_RUNNING_DIGESTS_H_
