// GetFolderDatFileSize: the bytes of the piece files below a folder.
#ifndef HOST_FOLDER_DAT_SIZE_H_
#define HOST_FOLDER_DAT_SIZE_H_

#include <cstdint>
#include <string>

#include "platform/confined_root.h"
#include "platform/event.h"

// Adds to `total` the sizes of the "*.dat" files in the folder `folder` below
// `root` ("" for the root itself, else ending in "/") and every folder below
// it, depth first, with a few descriptors whatever the tree's depth.
// Symbolic links are neither followed nor counted. A folder
// that cannot be listed adds nothing. Returns false, at once, when `stop` is
// set (tested once per folder).
bool GetFolderDatFileSize(const platform::ConfinedRoot& root, const std::string& folder,
                          uint64_t* total, const platform::Event* stop);

#endif  // HOST_FOLDER_DAT_SIZE_H_
