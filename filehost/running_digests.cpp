// Running upload digests: the registry of uploads in flight and its workers.
#include "filehost/running_digests.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "filehost/stored_file_layout.h"
#include "platform/file_system.h"

namespace {

// Upper bound of one read, and the size of the one buffer each worker keeps for its lifetime: a
// 600 KiB piece takes at least three reads.
constexpr size_t kReadBlock = 256 * 1024;

// Adds piece `index` to the digest from its file and starts its writeback;
// false when it cannot be read.
bool HashPiece(const platform::ConfinedRoot& folder, uint64_t index, HashedPieces* hashed,
               char* block) {
  platform::Result<platform::File> piece = folder.OpenForReading(
      PieceFileName(hashed->fid, index), platform::HardLinks::kSole, kMaxPieceBytes);
  if (!piece.ok()) return false;
  for (uint64_t read = 0;;) {
    platform::Result<size_t> got = piece->Read(block, kReadBlock);
    if (!got.ok()) return false;
    if (*got == 0) break;
    hashed->hasher.Update(block, static_cast<uint32_t>(*got));
    hashed->bytes += *got;
    // Grown past any piece since it was opened.
    if ((read += *got) > kMaxPieceBytes) return false;
  }
  // Counted only once the whole piece is in. A read failing halfway leaves the hasher and `bytes`
  // ahead of `count`, which cannot be undone, so the caller marks the digest broken instead of
  // trying the piece again.
  hashed->count += 1;
  // Only a head start: the finalize makes the piece durable.
  (void)piece->StartWriteback();
  return true;
}

}  // namespace

RunningDigests::RunningDigests(Limits limits) : limits_(limits) {}

// The joins come after the mutex is let go, since a worker needs it to see `stopping_` and return.
// A worker busy with an upload first hashes the pieces already reported for it; uploads still
// queued are left.
RunningDigests::~RunningDigests() {
  {
    platform::MutexLock hold(&mutex_);
    stopping_ = true;
  }
  work_ready_.SignalAll();
  for (std::thread& worker : workers_) worker.join();
}

void RunningDigests::Start(const Upload& upload, platform::ConfinedRoot folder) {
  platform::MutexLock hold(&mutex_);
  StartWorkers();
  // A restarted upload leaves before room is made, so it neither counts against the limits nor
  // pushes out another. A worker still on the old digest keeps it alive through its own pointer.
  if (auto found = uploads_.find(upload.fid); found != uploads_.end()) Forget(found);
  MakeRoomFor(upload.owner);
  auto followed = std::make_shared<Followed>(std::move(folder));
  followed->owner = upload.owner;
  followed->folder = upload.folder;
  followed->hashed.fid = upload.fid;
  followed->last_use = ++uses_;
  uploads_.emplace(upload.fid, followed);
  Schedule(followed);
}

void RunningDigests::PieceWritten(const Upload& upload, uint64_t index, bool written) {
  platform::MutexLock hold(&mutex_);
  auto found = uploads_.find(upload.fid);
  if (found == uploads_.end()) return;
  std::shared_ptr<Followed> followed = found->second;
  // `written` is also the one index accepted next: after pieces 0 and 1 it is 2, so a second 1 and
  // an early 3 both end the following.
  if (!written || index != followed->written || !IsOf(*followed, upload)) {
    Forget(found);
    return;
  }
  followed->written += 1;
  followed->last_use = ++uses_;
  Schedule(followed);
}

std::optional<HashedPieces> RunningDigests::Take(const Upload& upload) {
  platform::MutexLock lock(&mutex_);
  auto found = uploads_.find(upload.fid);
  if (found == uploads_.end()) return std::nullopt;
  std::shared_ptr<Followed> followed = found->second;
  // Let go before waiting: the waits release the mutex, and a piece reported meanwhile no longer
  // finds the upload, so `written` stays put and the wait has an end.
  uploads_.erase(found);
  // The workers hash the pieces as they come, so little is left to wait for.
  if (workers_.empty()) followed->stopped = true;
  while (followed->scheduled && !followed->stopped) piece_done_.Wait();
  followed->stopped = true;
  while (followed->working) piece_done_.Wait();
  // Stopped and idle: no worker touches the digest again.
  if (followed->broken || !IsOf(*followed, upload)) return std::nullopt;
  return std::move(followed->hashed);
}

void RunningDigests::Drop(const std::string& fid) {
  platform::MutexLock hold(&mutex_);
  if (auto found = uploads_.find(fid); found != uploads_.end()) Forget(found);
}

void RunningDigests::DropOwner(const void* owner) {
  platform::MutexLock hold(&mutex_);
  for (auto upload = uploads_.begin(); upload != uploads_.end();) {
    auto next = std::next(upload);
    if (upload->second->owner == owner) Forget(upload);
    upload = next;
  }
}

bool RunningDigests::Follows(const std::string& fid) const {
  platform::MutexLock hold(&mutex_);
  return uploads_.count(fid) != 0;
}

bool RunningDigests::IsOf(const Followed& followed, const Upload& upload) {
  return followed.owner == upload.owner && followed.folder == upload.folder;
}

void RunningDigests::StartWorkers() {
  if (workers_started_) return;
  // Set before the attempt, so a failed start is not repeated. Threads made before the failure
  // stay in use; with none at all, Take sees `workers_` empty and does not wait.
  workers_started_ = true;
  // With fewer workers, finalizes read more pieces back.
  try {
    for (size_t i = 0; i < limits_.threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  } catch (const std::system_error&) {
  }
}

void RunningDigests::Schedule(const std::shared_ptr<Followed>& upload) {
  // `scheduled` stays set while a worker holds the upload, so two workers never feed one hasher.
  // The holder rereads `written` after each piece and finds the new one itself.
  if (upload->scheduled) return;
  upload->scheduled = true;
  ready_.push_back(upload);
  work_ready_.Signal();
}

void RunningDigests::Forget(Uploads::iterator upload) {
  upload->second->stopped = true;
  uploads_.erase(upload);
}

// One removal per limit is enough, as Start adds one upload at a time. The owner's limit goes
// first: at 32 in all with 4 of this owner, its oldest leaves, 31 remain, and no other user loses
// one.
void RunningDigests::MakeRoomFor(const void* owner) {
  auto least_recent = [&](bool owners_only) REQUIRES(mutex_) {
    auto oldest = uploads_.end();
    size_t count = 0;
    for (auto upload = uploads_.begin(); upload != uploads_.end(); ++upload) {
      if (owners_only && upload->second->owner != owner) continue;
      ++count;
      if (oldest == uploads_.end() || upload->second->last_use < oldest->second->last_use) {
        oldest = upload;
      }
    }
    return std::make_pair(oldest, count);
  };
  if (auto [oldest, count] = least_recent(true); count >= limits_.per_owner) Forget(oldest);
  if (auto [oldest, count] = least_recent(false); count >= limits_.total) Forget(oldest);
}

void RunningDigests::WorkerLoop() {
  auto block = std::make_unique<char[]>(kReadBlock);
  platform::MutexLock lock(&mutex_);
  for (;;) {
    while (!stopping_ && ready_.empty()) work_ready_.Wait();
    if (stopping_) return;
    std::shared_ptr<Followed> upload = std::move(ready_.front());
    ready_.pop_front();
    while (!upload->stopped && upload->hashed.count < upload->written) {
      upload->working = true;
      uint64_t index = upload->hashed.count;
      lock.Unlock();
      bool hashed = HashPiece(upload->pieces, index, &upload->hashed, block.get());
      lock.Lock();
      upload->working = false;
      if (!hashed) {
        upload->broken = true;
        // A finalize taking it has let it go from the registry already.
        auto found = uploads_.find(upload->hashed.fid);
        // The same fid may have been started anew while the piece was read; comparing the pointers
        // keeps that newer upload followed.
        if (found != uploads_.end() && found->second == upload) {
          Forget(found);
        } else {
          upload->stopped = true;
        }
      }
      piece_done_.SignalAll();
    }
    // Cleared under the same hold of the mutex that found no piece left, so a piece reported next
    // finds it false and queues the upload again.
    upload->scheduled = false;
    piece_done_.SignalAll();
  }
}
