// The product-information file "zavserve.bml": its key, its decoding and its texts.
#ifndef HOST_PRODUCT_INFO_H_
#define HOST_PRODUCT_INFO_H_

#include <cstdint>
#include <string>
#include <string_view>

// The file name next to the executable, and how much of it is read.
inline constexpr char kProductInfoFileName[] = "zavserve.bml";
inline constexpr size_t kProductInfoMaxBytes = 8192;

// The scrambling key when the setting "ProductInfoKey" does not give one.
inline constexpr std::string_view kDefaultProductInfoKey = "Qk7#Rz2!Lm9$Wv4&";
inline constexpr size_t kProductInfoKeyLength = 16;

struct ProductInfoTexts {
  std::string ProductVersion;
  std::string FullProductName;
  std::string ShortProductName;
  std::string PurchaseURL;
  std::string LatestVersionURL;
  int32_t ProductSku = 0;
  std::string ProductTla;
};

// The key: the setting "ProductInfoKey" of the host's configuration key when
// it holds exactly 16 bytes, else the default (a value of another length is
// logged and ignored).
std::string ProductInfoKey();

// Unscrambles the file's bytes (at most the first 8192 count), takes the text
// up to its first NUL with each byte as the character of the same value, and
// reads the root's children. False, leaving `texts` alone, when the bytes are
// empty or the text is not well-formed XML.
bool DecodeProductInfo(std::string_view file_bytes, std::string_view key, ProductInfoTexts* texts);

#endif  // HOST_PRODUCT_INFO_H_
