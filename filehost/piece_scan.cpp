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

// Makes pieces 0 to count - 1 durable; the failure of one existing piece
// that could not be synced (a missing one is the digest's to notice). Each
// fdatasync waits for the disk to flush its cache, and calls made at once
// share the flushes, so a few threads take a share of the pieces each.
platform::Status SyncPieces(const platform::ConfinedRoot& root, const std::string& folder,
                            const std::string& fid, uint64_t count) {
  std::mutex failure_lock;
  platform::Status failure;
  uint64_t threads = std::min(kSyncThreads, count);
  auto sync_share = [&](uint64_t first) {
    for (uint64_t index = first; index < count; index += threads) {
      platform::Result<platform::File> piece =
          root.OpenForReading(folder + PieceFileName(fid, index), platform::HardLinks::kSole);
      if (!piece.ok()) continue;
      platform::Status synced = piece->SyncData();
      if (synced.ok()) continue;
      std::lock_guard<std::mutex> hold(failure_lock);
      if (failure.ok()) failure = std::move(synced);
    }
  };
  std::vector<std::thread> helpers;
  for (uint64_t first = 1; first < threads; ++first) helpers.emplace_back(sync_share, first);
  sync_share(0);
  for (auto& helper : helpers) helper.join();
  return failure;
}

// Feeds pieces 0 to count - 1 to the hasher; a piece that cannot be opened
// adds nothing and a failed or empty read ends its piece.
void DigestPieces(const platform::ConfinedRoot& root, const std::string& folder,
                  const std::string& fid, PieceScan* scan) {
  Sha1Hasher hasher;
  auto block = std::make_unique<char[]>(kDigestBlock);
  uint64_t digested = 0;
  for (uint64_t index = 0; index < scan->count; ++index) {
    platform::Result<platform::File> piece =
        root.OpenForReading(folder + PieceFileName(fid, index), platform::HardLinks::kSole);
    if (!piece.ok()) continue;
    for (;;) {
      platform::Result<size_t> got = piece->Read(block.get(), kDigestBlock);
      if (!got.ok() || *got == 0) break;
      hasher.Update(block.get(), static_cast<uint32_t>(*got));
      digested += *got;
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
          PieceDigest digest, PieceScan* scan) {
  if (pieces.empty()) return false;
  scan->fid = fid;
  scan->count = pieces.size();
  scan->total_size = 0;
  for (const auto& piece : pieces) scan->total_size += piece.size;
  scan->digest.clear();
  scan->bytes_digested = 0;
  scan->sync_status = platform::Status::Ok();
  if (digest != PieceDigest::kNone && fid.size() == kVersionIdLength) {
    std::future<platform::Status> synced;
    if (digest == PieceDigest::kComputeAndSync) {
      synced = std::async(std::launch::async, SyncPieces, std::cref(root), folder, fid,
                          scan->count);
    }
    DigestPieces(root, folder, fid, scan);
    if (synced.valid()) scan->sync_status = synced.get();
  }
  return scan->total_size != 0;
}

}  // namespace

bool ScanPieceFolder(const platform::ConfinedRoot& root, const std::string& folder,
                     PieceDigest digest, PieceScan* scan) {
  std::vector<platform::DirEntry> pieces = ListVersionFiles(root, folder, "*.dat");
  if (pieces.empty()) return false;
  return Scan(root, folder, pieces, pieces.front().name.substr(0, kVersionIdLength), digest, scan);
}

bool ScanPieceSet(const platform::ConfinedRoot& root, const std::string& folder,
                  const std::string& fid, PieceDigest digest, PieceScan* scan) {
  return Scan(root, folder, ListVersionPieces(root, folder, fid), fid, digest, scan);
}
