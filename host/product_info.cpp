// Reading the scrambled product-information document.
#include "host/product_info.h"

#include <algorithm>
#include <optional>

#include "common/file_log.h"
#include "common/xml_document.h"
#include "common/xor_with_key.h"
#include "host/host_config.h"
#include "platform/config_store.h"
#include "platform/text.h"

std::string ProductInfoKey() {
  std::optional<std::string> setting =
      platform::ReadConfigValue(platform::ConfigScope::kMachine, kHostConfigKey, "ProductInfoKey");
  // Only the length decides: a 16-byte setting is taken as it is. An absent setting falls through
  // to the default silently, one of another length is logged first.
  if (setting && setting->size() == kProductInfoKeyLength) return *setting;
  if (setting) {
    ReportProblem("ProductInfoKey ignored: %zu bytes instead of %zu", setting->size(),
                  kProductInfoKeyLength);
  }
  return std::string(kDefaultProductInfoKey);
}

bool DecodeProductInfo(std::string_view file_bytes, std::string_view key, ProductInfoTexts* texts) {
  // The limit is applied before unscrambling, on a copy that XorWithKey can change in place.
  std::string bytes(file_bytes.substr(0, kProductInfoMaxBytes));
  if (bytes.empty()) return false;
  XorWithKey(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
             reinterpret_cast<const uint8_t*>(key.data()), static_cast<uint32_t>(key.size()));
  // Without a NUL, find gives npos, the largest size_t, and min keeps the full size.
  bytes.resize(std::min(bytes.size(), bytes.find('\0')));

  NvXml::CXmlDocument document;
  // Byte 0xE9 becomes the UTF-8 pair C3 A9 here. Nothing has been written to `texts` yet, so a
  // failed parse leaves it alone.
  if (!document.LoadXml(platform::Latin1ToUtf8(bytes))) return false;
  NvXml::CXmlNodePtr root = document.GetRootElement();
  auto text_of = [&root](const char* name) { return root->GetChild(name, 1)->GetString(); };
  texts->ProductVersion = text_of("ProductVersion");
  texts->FullProductName = text_of("FullProductName");
  texts->ShortProductName = text_of("ShortProductName");
  texts->PurchaseURL = text_of("PurchaseURL");
  texts->LatestVersionURL = text_of("LatestVersionURL");
  // A missing element gives 0, replacing whatever number the caller had there.
  texts->ProductSku = root->GetChild("ProductSku", 1)->GetInt(0);
  texts->ProductTla = text_of("ProductTla");
  return true;
}
