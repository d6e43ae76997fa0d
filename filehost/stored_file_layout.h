// The stored-file folder: its marker, version files, metadata pick, deletion and merge.
#ifndef FILEHOST_STORED_FILE_LAYOUT_H_
#define FILEHOST_STORED_FILE_LAYOUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/confined_root.h"
#include "platform/file_system.h"

// A client file is a folder holding this marker: empty for archive users, the
// version index for sync users. Folder arguments are paths below the storage
// root `root`, ending in "/" ("" is the root itself). Piece, metadata, marker
// and index files count only when they are regular files.
inline constexpr char kStoredFileMarker[] = "5B8E0C2A-63F1-4D75-9A04-C7E1B3D5F926.file";
// The digest of no bytes: the hash of every zero-length version.
inline constexpr char kEmptyFileHash[] = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
// Version ids are GUID texts: 36 characters.
inline constexpr size_t kVersionIdLength = 36;

// The largest files of a stored file the host writes. Larger ones it never
// wrote, and it never reads them: they are refused as unreadable unread.
// A piece comes in one D-Bus message, which carries at most 128 MiB.
inline constexpr uint64_t kMaxPieceBytes = uint64_t{128} << 20;
// Metadata with the largest client section a request can carry under the
// default request bounds takes under 3 MiB; a finalize whose metadata would
// be larger is refused.
inline constexpr uint64_t kMaxVersionMetadataBytes = uint64_t{4} << 20;
// A version takes 104 bytes of its index. An upload prunes one as it adds
// one; a deletion, and each version a rename brings, add one without: 2.5
// million of them fill this, one save a minute for five years, and by then
// the file's folder holds as many metadata files. A save that would make the
// index larger fails.
inline constexpr uint64_t kMaxVersionIndexBytes = uint64_t{256} << 20;
// The host writes indexes in one form, which it reads as a stream. One in
// any other form is parsed whole, and only up to this size.
inline constexpr uint64_t kMaxParsedIndexBytes = uint64_t{1} << 20;

// "<fid>_<index>.dat", the index in decimal without leading zeros.
std::string PieceFileName(const std::string& fid, uint64_t index);
// "<folder><fid>.xml".
std::string VersionMetadataPath(const std::string& folder, const std::string& fid);

// The folder holds the marker as a regular file.
bool FolderHasIndexFile(const platform::ConfinedRoot& root, const std::string& folder);
// Creates the empty marker when absent; an existing one stays as it is.
platform::Status CreateStoredFileMarker(const platform::ConfinedRoot& root,
                                        const std::string& folder);

// The version whose metadata file comes first in the folder (name order): its
// name's first 36 characters when the name is 40 long, else an empty fid and
// false. Without any metadata file, false and `fid` left as it was.
bool FindVersionId(const platform::ConfinedRoot& root, const std::string& folder,
                   std::string* fid);

// The entries of the folder matching `pattern` that can be version files:
// neither folders nor links.
std::vector<platform::DirEntry> ListVersionFiles(const platform::ConfinedRoot& root,
                                                 const std::string& folder, const char* pattern);

// The regular files "<fid>_*.dat" of the folder, the fid matched exactly.
std::vector<platform::DirEntry> ListVersionPieces(const platform::ConfinedRoot& root,
                                                  const std::string& folder,
                                                  const std::string& fid);

// Deletes what it can of the version's pieces and, when asked, its metadata;
// an empty fid deletes nothing.
void DeleteVersionFiles(const platform::ConfinedRoot& root, const std::string& folder,
                        const std::string& fid, bool with_metadata);

// Moves the source's pieces and metadata files into the target, appends the
// source's index entries to the target's index and deletes the source's
// marker. Nothing moves unless both indexes load and the merged one fits;
// files moved before a later failure stay moved.
platform::Status MergeStoredFileFolder(const platform::ConfinedRoot& root,
                                       const std::string& source, const std::string& target);

#endif  // FILEHOST_STORED_FILE_LAYOUT_H_
