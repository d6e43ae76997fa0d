// HttpGet on libcurl's easy interface.
#include "platform/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace platform {

namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Called for each piece of the body. The limit is checked on the total before appending, so
// 1,048,576 bytes still pass and one more stops the transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t bytes = size * count;
  // Returning a short count makes libcurl stop with CURLE_WRITE_ERROR.
  if (body->size() + bytes > kHttpMaxBodyBytes) return 0;
  body->append(data, bytes);
  return bytes;
}

}  // namespace

uint32_t HttpGet(const std::string& url, const HttpTimeouts& timeouts, std::string* body) {
  static std::once_flag initialised;
  // Has to finish before a handle is made; call_once makes other first callers wait for it.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return CURLE_FAILED_INIT;
  CURL* handle = curl.get();
  body->clear();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects have a list of their own, which by default allows FTP as well.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connect_ms);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeouts.total_ms);
  // Calls run on many threads: no signals for name resolution time-outs.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Without this a 404 would count as success and its error page as the body.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, body);
  CURLcode result = curl_easy_perform(handle);
  // A transfer that breaks off midway has already appended part of the reply.
  if (result != CURLE_OK) body->clear();
  return static_cast<uint32_t>(result);
}

}  // namespace platform
