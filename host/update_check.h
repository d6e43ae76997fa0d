// The update check: the address made from LatestVersionURL and the reply's version.
#ifndef HOST_UPDATE_CHECK_H_
#define HOST_UPDATE_CHECK_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/http_client.h"

// `pattern` with its two "%s" placeholders replaced by the SKU in decimal and
// then by `tla`; every other character is copied as it stands. Nothing when
// the pattern holds another number of placeholders.
std::optional<std::string> FormatLatestVersionUrl(const std::string& pattern, int32_t sku,
                                                  const std::string& tla);

// GETs `url` and reads the reply's "Version" and "Url". `version` receives the
// reply's version; `download_url` its "Url" when that version is newer than
// `current_version` (UTF-16 code units compared from the left). Errors are
// logged and leave both empty.
void CheckForNewVersion(const std::optional<std::string>& url, const std::string& current_version,
                        const platform::HttpTimeouts& timeouts, std::string* version,
                        std::string* download_url);

#endif  // HOST_UPDATE_CHECK_H_
