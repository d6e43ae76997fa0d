// The version index of a sync user's stored file: its "file" entries, oldest first.
#ifndef FILEHOST_VERSION_INDEX_H_
#define FILEHOST_VERSION_INDEX_H_

#include <string>
#include <vector>

#include "platform/confined_root.h"

// Every operation takes the storage root and the stored-file folder below it
// (ending in "/"). An index that cannot be loaded, is no regular file or is
// larger than kMaxVersionIndexBytes counts as absent; a save that would make
// it larger fails with EFBIG. Callers serialise changes of one index.

// Writes an index with an empty "files" root unless the marker exists.
platform::Status CreateVersionIndex(const platform::ConfinedRoot& root, const std::string& folder);
// The entries' texts, oldest first; false when the index cannot be loaded.
bool ReadVersionIndex(const platform::ConfinedRoot& root, const std::string& folder,
                      std::vector<std::string>* fids);
platform::Status AppendVersionToIndex(const platform::ConfinedRoot& root,
                                      const std::string& folder, const std::string& fid);
// Appends the entries in order with one save.
platform::Status AppendVersionsToIndex(const platform::ConfinedRoot& root,
                                       const std::string& folder,
                                       const std::vector<std::string>& fids);
// Whether AppendVersionsToIndex of `fids` would succeed as far as the index
// goes: it loads, and the entries fit. Writes nothing.
platform::Status CheckVersionsFit(const platform::ConfinedRoot& root, const std::string& folder,
                                  const std::vector<std::string>& fids);
// Removes the oldest entry and gives its text.
bool PopOldestVersion(const platform::ConfinedRoot& root, const std::string& folder,
                      std::string* fid);
// The number of entries; 0 when the index cannot be loaded.
int CountVersions(const platform::ConfinedRoot& root, const std::string& folder);
// The newest entry's text; false when there is none or it is empty.
bool GetLastVersionId(const platform::ConfinedRoot& root, const std::string& folder,
                      std::string* fid);

#endif  // FILEHOST_VERSION_INDEX_H_
