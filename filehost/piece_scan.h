// Scans of a version's piece files: count, total size and the file's SHA-1 digest.
#ifndef FILEHOST_PIECE_SCAN_H_
#define FILEHOST_PIECE_SCAN_H_

#include <cstdint>
#include <string>

#include "common/sha1_hasher.h"
#include "platform/confined_root.h"
#include "platform/status.h"

enum class PieceDigest {
  kNone,
  kCompute,
  // Also makes each piece's contents durable, alongside the reading.
  kComputeAndSync,
};

struct PieceScan {
  std::string fid;
  uint64_t total_size = 0;  // of every piece file found
  uint64_t count = 0;       // piece files found
  std::string digest;       // over pieces 0 to count - 1; empty when not computed
  // Bytes the digest covered. Equal to total_size exactly when the files found
  // are pieces 0 to count - 1 and each was read whole.
  uint64_t bytes_digested = 0;
  // With kComputeAndSync: why a piece's contents could not be made durable.
  platform::Status sync_status;
};

// The digest of a version's first pieces, fed as they were written.
struct HashedPieces {
  std::string fid;
  Sha1Hasher hasher;   // over pieces 0 to count - 1, not yet final
  uint64_t count = 0;
  uint64_t bytes = 0;  // their total size
};

// What a finalize's client said of its file.
struct DeclaredPieces {
  uint64_t size = 0;
  uint64_t count = 0;
};

// Scans the "*.dat" files of the stored-file folder `folder` below `root` as
// one version, whose fid is the first 36 characters of the first file's name.
// False when there is no piece (the scan left as it was) or the total size is
// 0. Only regular files count, and a piece with another hard link (where
// they are refused) or larger than kMaxPieceBytes is unreadable. With
// `hashed` of the version found, the digest goes on from it and reads only
// the later pieces, unless the first pieces are no longer the files of the
// sizes it covered: then all are read, so the result is the same either way.
// The digest is not taken (left empty) when a piece is larger than
// kMaxPieceBytes: those pieces are never read. When the total size or count
// differ from `declared`, the pieces are digested but not made durable.
bool ScanPieceFolder(const platform::ConfinedRoot& root, const std::string& folder,
                     PieceDigest digest, PieceScan* scan, const HashedPieces* hashed = nullptr,
                     const DeclaredPieces* declared = nullptr);
// The same for the pieces "<fid>_*.dat" of the given version.
bool ScanPieceSet(const platform::ConfinedRoot& root, const std::string& folder,
                  const std::string& fid, PieceDigest digest, PieceScan* scan,
                  const HashedPieces* hashed = nullptr, const DeclaredPieces* declared = nullptr);

#endif  // FILEHOST_PIECE_SCAN_H_
