// Client paths ("\"-separated, as clients send them) and the host paths below
// a user's storage root that they name.
#ifndef FILEHOST_CLIENT_PATH_H_
#define FILEHOST_CLIENT_PATH_H_

#include <optional>
#include <string>
#include <string_view>

// True when `name` can be one component below a storage root: not empty, not
// "." or "..", without "\", "/", ":", < > " | ? * or a control character, and
// not a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or
// without an extension, in any case). Version ids used in file names must pass.
bool IsPlainPathComponent(std::string_view name);

// A user's storage root, `storage_folder` "/" `leaf` "/", where the leaf is
// the sync group id of a sync user and the user id of any other. Nullopt for
// an empty storage folder or a leaf that is not a plain component (a sync user
// without a sync group has no root of its own).
std::optional<std::string> StorageRootPath(const std::string& storage_folder,
                                           std::string_view leaf);

// The host path that a client path names below `storage_root` (ending in
// "/"). One leading "\" is dropped and an empty path names the root itself;
// with `as_folder` the result ends in "/", without it the final "/" is left
// off. Nullopt for a root without its final "/" and, before anything touches the file system, for a path that
// would leave the root: an empty component (a second root, "\\" inside) or
// any component IsPlainPathComponent refuses. One trailing "\" is allowed.
std::optional<std::string> ClientPathToHostPath(const std::string& storage_root,
                                                std::string_view client_path, bool as_folder);

// The client path that queued actions carry: one leading "\" dropped.
std::string ActionPath(std::string_view client_path);

// The client form ("a\b\c", no leading or trailing "\") of a host path below
// `storage_root`; "" for the root itself. Nullopt when the path does not lie
// below the root or a component could not have come from a client.
std::optional<std::string> HostPathToClientPath(const std::string& storage_root,
                                                std::string_view host_path);

#endif  // FILEHOST_CLIENT_PATH_H_
