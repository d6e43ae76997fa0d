// The storage steps of an upload: starting a stored file, writing a piece,
// checking the pieces at finalize and making a finished version durable.
#ifndef FILEHOST_UPLOAD_STORAGE_H_
#define FILEHOST_UPLOAD_STORAGE_H_

#include <cstdint>
#include <span>
#include <string>

#include "filehost/file_host_status.h"
#include "filehost/piece_scan.h"
#include "platform/confined_root.h"
#include "platform/status.h"

// Folders are stored-file folders below the storage root `root`, ending in "/".

// An archive user's first piece: creates the missing parent folders, then the
// stored-file folder exclusively, so of two first pieces for one path only one
// gets the folder; the other answers 301. Then the empty marker.
FileHostStatus StartArchiveStoredFile(const platform::ConfinedRoot& root, const std::string& folder);
// A sync user's first piece or zero-length file: the missing folders and the
// version index; an existing stored file is kept and gains a version. A
// failure shows when the piece is written.
void StartSyncStoredFile(const platform::ConfinedRoot& root, const std::string& folder);

// Writes one piece as a new file "<fid>_<index>.dat" (index as unsigned
// decimal) in one write, in place of a former entry of that name, which is
// never written through; fails when the file cannot be created or is written
// short (the partial file stays until replaced).
platform::Status WritePieceFile(const platform::ConfinedRoot& root, const std::string& folder,
                                const std::string& fid, int64_t index,
                                std::span<const uint8_t> piece);

// A finalize's scan held against what the client declared.
struct ScanCheck {
  FileHostStatus status = kStatusSuccess;
  platform::Status cause;  // what made it 300
};
// 300 when no piece or only empty ones were found or a piece could not be
// made durable; 111 when the size, the count or the version differ, or the
// pieces found are not exactly 0 to count - 1 read whole (a gap would
// otherwise pass as a file).
ScanCheck CheckScannedPieces(bool found, const PieceScan& scan, const std::string& folder,
                             const std::string& fid, int64_t declared_size, int64_t declared_count);

// Makes durable the entries of every folder from the stored-file folder's
// parent up to the storage root's parent: first pieces may have created them.
// Fails with the first sync that fails.
platform::Status SyncFoldersUpToRoot(const platform::ConfinedRoot& root, const std::string& folder);

#endif  // FILEHOST_UPLOAD_STORAGE_H_
