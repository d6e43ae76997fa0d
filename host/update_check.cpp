// Forming the update-check address and reading the server's reply.
#include "host/update_check.h"

#include "common/file_log.h"
#include "common/xml_document.h"
#include "platform/text.h"

std::optional<std::string> FormatLatestVersionUrl(const std::string& pattern, int32_t sku,
                                                  const std::string& tla) {
  const std::string arguments[] = {std::to_string(sku), tla};
  std::string url;
  size_t filled = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      // A third placeholder ends the call before it could index past the two arguments.
      if (filled == 2) return std::nullopt;
      url += arguments[filled++];
      ++i;
    } else {
      url.push_back(pattern[i]);
    }
  }
  // Catches patterns with fewer than two placeholders, the empty one included.
  if (filled != 2) return std::nullopt;
  return url;
}

void CheckForNewVersion(const std::optional<std::string>& url, const std::string& current_version,
                        const platform::HttpTimeouts& timeouts, std::string* version,
                        std::string* download_url) {
  // Cleared before anything can fail, so every early outcome leaves both empty.
  version->clear();
  download_url->clear();
  std::string reply;
  uint32_t error = 0;
  if (!url) {
    LogPrintf(LOG_INFO, "IsNewVersionAvailable skipped: LatestVersionURL is not a valid pattern");
  } else if ((error = platform::HttpGet(*url, timeouts, &reply)) != 0) {
    LogPrintf(LOG_INFO, "IsNewVersionAvailable exception=0x%x", error);
  } else {
    NvXml::CXmlDocument document;
    std::string latest;
    std::string latest_url;
    if (document.LoadXml(reply)) {
      NvXml::CXmlNodePtr root = document.GetRootElement();
      root->GetChild("Version", 0)->GetText(&latest);
      root->GetChild("Url", 0)->GetText(&latest_url);
    }
    *version = latest;
    // The version is reported even when the reply has no Url, but without both there is nothing to
    // offer and no comparison is made.
    if (!latest.empty() && !latest_url.empty()) {
      LogPrintf(LOG_INFO, "Current=%s, Latest=%s", current_version.c_str(), latest.c_str());
      // This is a text comparison, not a numeric one: "2.0" is above "1.9", while "1.10" is below
      // it because '1' sorts before '9'.
      if (platform::Utf8ToUtf16(latest) > platform::Utf8ToUtf16(current_version)) {
        *download_url = latest_url;
      }
    }
  }
  LogPrintf(LOG_INFO, "IsNewVersionAvailable result=%s", download_url->c_str());
}
