// Piece scans: the files of one version found by name, their size and digest.
#include "filehost/piece_scan.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/sha1_hasher.h"
#include "filehost/stored_file_layout.h"
#include "platform/file_system.h"

namespace {

constexpr size_t kDigestBlock = 65536;
constexpr uint64_t kSyncThreads = 8;

// What a walk over the piece files found.
struct PieceWalk {
  // The first existing piece that could not be made durable (a missing one
  // is the digest's to notice).
  platform::Status sync_failure;
  // Of the pieces below the hashed count: how many opened, and their sizes.
  uint64_t hashed_found = 0;
  uint64_t hashed_bytes = 0;
};

// Opens pieces 0 to count - 1, sizing those below `hashed_count` and making
// each durable when `sync` is set. Each fdatasync waits for the disk to
// flush its cache, and calls made at once share the flushes, so a few
// threads take a share of the pieces each.
PieceWalk WalkPieces(const platform::ConfinedRoot& root, const std::string& folder,
                     const std::string& fid, uint64_t count, uint64_t hashed_count, bool sync) {
  std::mutex walk_lock;
  PieceWalk walk;
  uint64_t threads = std::min(kSyncThreads, count);
  auto walk_share = [&](uint64_t first) {
    for (uint64_t index = first; index < count; index += threads) {
      uint64_t size = 0;
      platform::Result<platform::File> piece = root.OpenForReading(
          folder + PieceFileName(fid, index), platform::HardLinks::kSole, kMaxPieceBytes, &size);
      if (!piece.ok()) continue;
      platform::Status synced = sync ? piece->SyncData() : platform::Status::Ok();
      std::lock_guard<std::mutex> hold(walk_lock);
      if (index < hashed_count) {
        ++walk.hashed_found;
        walk.hashed_bytes += size;
      }
      if (!synced.ok() && walk.sync_failure.ok()) walk.sync_failure = std::move(synced);
    }
  };
  std::vector<std::thread> helpers;
  for (uint64_t first = 1; first < threads; ++first) helpers.emplace_back(walk_share, first);
  walk_share(0);
  for (auto& helper : helpers) helper.join();
  return walk;
}

// Feeds pieces 0 to count - 1 to the hasher, or only those after `hashed`
// to its copy; a piece that cannot be opened adds nothing and a failed or
// empty read ends its piece.
void DigestPieces(const platform::ConfinedRoot& root, const std::string& folder,
                  const std::string& fid, const HashedPieces* hashed, PieceScan* scan) {
  Sha1Hasher hasher = hashed != nullptr ? hashed->hasher : Sha1Hasher();
  uint64_t digested = hashed != nullptr ? hashed->bytes : 0;
  auto block = std::make_unique<char[]>(kDigestBlock);
  for (uint64_t index = hashed != nullptr ? hashed->count : 0; index < scan->count; ++index) {
    platform::Result<platform::File> piece = root.OpenForReading(
        folder + PieceFileName(fid, index), platform::HardLinks::kSole, kMaxPieceBytes);
    if (!piece.ok()) continue;
    // One grown past the bound since it was opened ends there.
    for (uint64_t read = 0; read <= kMaxPieceBytes;) {
      platform::Result<size_t> got = piece->Read(block.get(), kDigestBlock);
      if (!got.ok() || *got == 0) break;
      hasher.Update(block.get(), static_cast<uint32_t>(*got));
      digested += *got;
      read += *got;
    }
  }
  hasher.Final();
  char hex[Sha1Hasher::kHexDigestSize];
  hasher.GetHexDigest(hex);
  scan->digest = hex;
  scan->bytes_digested = digested;
}

bool Scan(const platform::ConfinedRoot& root, const std::string& folder,
          const std::vector<platform::DirEntry>& pieces, const std::string& fid,
          PieceDigest digest, PieceScan* scan, const HashedPieces* hashed,
          const DeclaredPieces* declared) {
  if (pieces.empty()) return false;
  scan->fid = fid;
  scan->count = pieces.size();
  scan->total_size = 0;
  bool oversized = false;
  for (const auto& piece : pieces) {
    scan->total_size += piece.size;
    oversized = oversized || piece.size > kMaxPieceBytes;
  }
  scan->digest.clear();
  scan->bytes_digested = 0;
  scan->sync_status = platform::Status::Ok();
  // Pieces other than declared make no file, so they need not be durable;
  // their digest is still taken, and answered.
  bool as_declared = declared == nullptr || (declared->size == scan->total_size &&
                                             declared->count == scan->count);
  if (digest != PieceDigest::kNone && fid.size() == kVersionIdLength && !oversized) {
    if (hashed != nullptr && (hashed->fid != fid || hashed->count > scan->count)) hashed = nullptr;
    bool sync = digest == PieceDigest::kComputeAndSync && as_declared;
    std::future<PieceWalk> walked;
    if (sync || hashed != nullptr) {
      uint64_t hashed_count = hashed != nullptr ? hashed->count : 0;
      walked = std::async(std::launch::async, WalkPieces, std::cref(root), folder, fid,
                          sync ? scan->count : hashed_count, hashed_count, sync);
    }
    DigestPieces(root, folder, fid, hashed, scan);
    if (walked.valid()) {
      PieceWalk walk = walked.get();
      scan->sync_status = std::move(walk.sync_failure);
      // The first pieces changed since they were hashed: read them all.
      if (hashed != nullptr &&
          (walk.hashed_found != hashed->count || walk.hashed_bytes != hashed->bytes)) {
        DigestPieces(root, folder, fid, nullptr, scan);
      }
    }
  }
  return scan->total_size != 0;
}

}  // namespace

bool ScanPieceFolder(const platform::ConfinedRoot& root, const std::string& folder,
                     PieceDigest digest, PieceScan* scan, const HashedPieces* hashed,
                     const DeclaredPieces* declared) {
  std::vector<platform::DirEntry> pieces = ListVersionFiles(root, folder, "*.dat");
  if (pieces.empty()) return false;
  return Scan(root, folder, pieces, pieces.front().name.substr(0, kVersionIdLength), digest, scan,
              hashed, declared);
}

bool ScanPieceSet(const platform::ConfinedRoot& root, const std::string& folder,
                  const std::string& fid, PieceDigest digest, PieceScan* scan,
                  const HashedPieces* hashed, const DeclaredPieces* declared) {
  return Scan(root, folder, ListVersionPieces(root, folder, fid), fid, digest, scan, hashed,
              declared);
}
