// One synchronous HTTP GET: the server-side HTTP component of the update check.
#ifndef PLATFORM_HTTP_CLIENT_H_
#define PLATFORM_HTTP_CLIENT_H_

#include <cstdint>
#include <string>

namespace platform {

struct HttpTimeouts {
  long connect_ms = 10000;
  long total_ms = 30000;
};

// Bodies larger than this are refused: the replies we ask for are a few lines.
constexpr size_t kHttpMaxBodyBytes = 1 << 20;

// GETs `url` (http or https only, redirects followed) and stores the reply's
// body. Returns 0 on success, else a non-zero error code: the libcurl code of
// the failure (an HTTP status of 400 or more counts as one).
uint32_t HttpGet(const std::string& url, const HttpTimeouts& timeouts, std::string* body);

}  // namespace platform

#endif  // PLATFORM_HTTP_CLIENT_H_
