// The version index of a sync user's stored file: its "file" entries, oldest first.
#ifndef FILEHOST_VERSION_INDEX_H_
#define FILEHOST_VERSION_INDEX_H_

#include <string>
#include <vector>

#include "platform/confined_root.h"

// Every operation takes the storage root and the stored-file folder below it
// (ending in "/"). The host writes the index in one form (version_index_form.h)
// and reads it entry by entry, in memory bounded whatever its length. An index
// in another form, as another program may write, is parsed whole when it is
// no larger than kMaxParsedIndexBytes, and written back in the host's form.
// An index that cannot be loaded, is no regular file, is larger than
// kMaxVersionIndexBytes (never read) or is larger than kMaxParsedIndexBytes
// in another form counts as absent; a save that would make it larger than
// kMaxVersionIndexBytes fails with EFBIG. Callers serialise changes of one
// index.

// Writes an index with an empty "files" root unless the marker exists.
platform::Status CreateVersionIndex(const platform::ConfinedRoot& root, const std::string& folder);
// The entries' texts, oldest first; false when the index cannot be loaded.
bool ReadVersionIndex(const platform::ConfinedRoot& root, const std::string& folder,
                      std::vector<std::string>* fids);
// Whether an entry's text is `fid`; false when the index cannot be loaded.
bool IndexListsVersion(const platform::ConfinedRoot& root, const std::string& folder,
                       const std::string& fid);
platform::Status AppendVersionToIndex(const platform::ConfinedRoot& root,
                                      const std::string& folder, const std::string& fid);
// Appends the entries in order with one save.
platform::Status AppendVersionsToIndex(const platform::ConfinedRoot& root,
                                       const std::string& folder,
                                       const std::vector<std::string>& fids);
// Appends the entries of the index of `source`, in order, to that of
// `target` with one save.
platform::Status AppendIndexToIndex(const platform::ConfinedRoot& root, const std::string& source,
                                    const std::string& target);
// Whether AppendIndexToIndex would succeed as far as the indexes go: both
// load, and the merged one fits. Writes nothing.
platform::Status CheckIndexesMerge(const platform::ConfinedRoot& root, const std::string& source,
                                   const std::string& target);
// Removes the oldest entry and gives its text.
bool PopOldestVersion(const platform::ConfinedRoot& root, const std::string& folder,
                      std::string* fid);
// The number of entries; 0 when the index cannot be loaded.
int CountVersions(const platform::ConfinedRoot& root, const std::string& folder);
// The newest entry's text; false when there is none or it is empty.
bool GetLastVersionId(const platform::ConfinedRoot& root, const std::string& folder,
                      std::string* fid);

#endif  // FILEHOST_VERSION_INDEX_H_
