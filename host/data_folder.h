// Where the host keeps its data: the configured "DataFolder" or the common one.
#ifndef HOST_DATA_FOLDER_H_
#define HOST_DATA_FOLDER_H_

#include <string>

// The longest usable "DataFolder", in UTF-16 code units.
inline constexpr size_t kMaxDataFolderLength = 129;

// The value "DataFolder" of the host's configuration key, read only, when it
// is not empty and at most 129 UTF-16 units long; else "Brenmoor" in the
// common application-data folder when that folder exists, else "Caldrin"
// there. Ends in "/"; empty when no folder can be named. `note` receives why
// a configured value was passed over (empty when none was).
std::string ResolveDataFolder(std::string* note);

#endif  // HOST_DATA_FOLDER_H_
