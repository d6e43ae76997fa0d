// Whether a folder's tree, moved to another path, stays where client paths reach.
#ifndef FILEHOST_MOVED_TREE_BOUNDS_H_
#define FILEHOST_MOVED_TREE_BOUNDS_H_

#include <cstddef>
#include <string>

#include "platform/confined_root.h"
#include "platform/status.h"

// Whether every folder below the folder `source` of `root` would still be
// named by a client path (at most `max_depth` components and kMaxPathBytes
// bytes, as ClientPathBelowRoot takes them) once `source` is moved to
// `target`; both are paths below the root as requests build them, a final
// "/" aside. Only folders are client path components: the files of a stored
// file are not, and links are never followed. A move that makes no path
// deeper or longer is not walked, as it puts nothing past the bounds that was
// not past them already. Otherwise the walk goes no deeper than the bounds
// leave room for, ends at the first folder past them and holds a few
// descriptors.
platform::Result<bool> FitsWhenMoved(const platform::ConfinedRoot& root,
                                     const std::string& source, const std::string& target,
                                     size_t max_depth);

#endif  // FILEHOST_MOVED_TREE_BOUNDS_H_
