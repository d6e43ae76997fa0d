// Client paths ("\"-separated, as clients send them) and the paths below a
// user's storage root that they name.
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

// What Linux holds: a component of at most 255 bytes, a path of at most
// 4,096 (below the storage root, without a final "/").
inline constexpr size_t kMaxComponentBytes = 255;
inline constexpr size_t kMaxPathBytes = 4096;

// The path below a user's storage root that a client path names: its
// components joined by "/", "" for the root itself. One leading "\" is
// dropped; with `as_folder` a path other than the root's ends in "/". Nullopt,
// before anything touches the file system, for a path that would leave the
// root: an empty component (a second root, "\\" inside) or any component
// IsPlainPathComponent refuses; and for one the file system could not hold:
// a component longer than kMaxComponentBytes, a path longer than
// kMaxPathBytes or of more than `max_depth` components. One trailing "\" is
// allowed.
std::optional<std::string> ClientPathBelowRoot(std::string_view client_path, bool as_folder,
                                               size_t max_depth);

// The client path that queued actions carry: one leading "\" dropped.
std::string ActionPath(std::string_view client_path);

// The client form ("a\b\c", no leading or trailing "\") of a path below a
// storage root; "" for the root itself. Nullopt when a component could not
// have come from a client.
std::optional<std::string> ClientPathOf(std::string_view relative);

#endif  // FILEHOST_CLIENT_PATH_H_
