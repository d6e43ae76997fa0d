/*
 * Scrambles small documents in memory and decodes them again, checking the fields read, the limits
 * on the text and the inputs that are refused. Two further tests reach outside: one decodes the
 * file made by the build, the other writes the key setting to the configuration store and reads
 * the key back.
 */
#include "host/product_info.h"

#include <gtest/gtest.h>

#include "common/xor_with_key.h"
#include "platform/config_store.h"
#include "platform/file_system.h"
#include "host/host_config.h"
#include "testing/test_system_root.h"

namespace {

// Takes the text by value because the scrambling happens in place. Passing another key makes bytes
// that the default key does not turn back into the document.
std::string Scramble(std::string text, std::string_view key = kDefaultProductInfoKey) {
  XorWithKey(reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
             reinterpret_cast<const uint8_t*>(key.data()), static_cast<uint32_t>(key.size()));
  return text;
}

// The "&amp;" must come back as "&", while each "%s" has to stay as it is, since decoding fills in
// no placeholders.
const char kDocument[] =
    "<?xml version=\"1.0\"?><P><ProductVersion>2.0.1</ProductVersion>"
    "<FullProductName>Full</FullProductName><ShortProductName>Short</ShortProductName>"
    "<PurchaseURL>https://buy</PurchaseURL><LatestVersionURL>https://x?a=%s&amp;b=%s"
    "</LatestVersionURL><ProductSku>-42</ProductSku><ProductTla>TLA</ProductTla><Other/></P>";

TEST(ProductInfoTest, ReadsEveryText) {
  ProductInfoTexts texts;
  ASSERT_TRUE(DecodeProductInfo(Scramble(kDocument), kDefaultProductInfoKey, &texts));
  EXPECT_EQ(texts.ProductVersion, "2.0.1");
  EXPECT_EQ(texts.FullProductName, "Full");
  EXPECT_EQ(texts.ShortProductName, "Short");
  EXPECT_EQ(texts.PurchaseURL, "https://buy");
  EXPECT_EQ(texts.LatestVersionURL, "https://x?a=%s&b=%s");
  EXPECT_EQ(texts.ProductSku, -42);
  EXPECT_EQ(texts.ProductTla, "TLA");
}

TEST(ProductInfoTest, TextEndsAtNulOrAfter8192Bytes) {
  const std::string document = "<P><ProductVersion>1</ProductVersion></P>";
  // Padded to exactly 8192 bytes, so "<trailing" lies wholly past the limit and cannot spoil the
  // XML. In the opposite case below, 8190 leading blanks leave room for just "<P" of the document.
  const std::string exact = document + std::string(8192 - document.size(), ' ');
  ProductInfoTexts texts;
  EXPECT_TRUE(DecodeProductInfo(Scramble(exact + "<trailing"), kDefaultProductInfoKey, &texts));
  EXPECT_EQ(texts.ProductVersion, "1");
  // The same document cut by the 8192-byte limit no longer parses.
  EXPECT_FALSE(DecodeProductInfo(Scramble(std::string(8190, ' ') + document),
                                 kDefaultProductInfoKey, &texts));
  // The NUL lies well inside the limit, so here it is the NUL that keeps "<garbage" from the
  // parser.
  EXPECT_TRUE(DecodeProductInfo(Scramble(document + std::string(1, '\0') + "<garbage"),
                                kDefaultProductInfoKey, &texts));
}

TEST(ProductInfoTest, BytesAreCharactersOfTheSameValueAndMissingElementsDefault) {
  ProductInfoTexts texts;
  // A value other than the default, to show that a missing element overwrites the field instead of
  // leaving it.
  texts.ProductSku = 9;
  ASSERT_TRUE(DecodeProductInfo(Scramble("<P><FullProductName>Caf\xE9</FullProductName></P>"),
                                kDefaultProductInfoKey, &texts));
  // One input byte, 0xE9, is two bytes in the UTF-8 result.
  EXPECT_EQ(texts.FullProductName, "Caf\u00E9");
  EXPECT_EQ(texts.ProductSku, 0);
  EXPECT_EQ(texts.ProductVersion, "");
}

TEST(ProductInfoTest, UnusableFilesLeaveTheTextsAlone) {
  // The truncated case stops at 60 bytes, inside the closing ProductVersion tag, so a value is
  // already complete when the XML breaks off.
  const std::string cases[] = {
      "",                                              // empty
      Scramble(std::string(kDocument).substr(0, 60)),  // truncated
      Scramble("not xml at all"),
      Scramble(std::string(1, '\0') + kDocument),      // NUL first: no text
      Scramble(kDocument, "0123456789abcdef"),         // another key
  };
  for (const std::string& bytes : cases) {
    ProductInfoTexts texts;
    // Marks the texts before each call; a decoder that filled in fields before it had accepted the
    // document would lose the mark.
    texts.ProductVersion = "kept";
    EXPECT_FALSE(DecodeProductInfo(bytes, kDefaultProductInfoKey, &texts));
    EXPECT_EQ(texts.ProductVersion, "kept");
  }
}

TEST(ProductInfoTest, TheBuiltFileDecodesWithTheDefaultKey) {
  std::string bytes;
  platform::Result<std::string> bytes_read = platform::ReadWholeFile(ZAV_PRODUCT_INFO_FILE);
  // Stops the test here when the file cannot be read, with the status as the message, instead of
  // failing later on empty bytes.
  ASSERT_TRUE(bytes_read.ok()) << bytes_read.status().ToString();
  if (bytes_read.ok()) bytes = std::move(bytes_read).value();
  ProductInfoTexts texts;
  ASSERT_TRUE(DecodeProductInfo(bytes, kDefaultProductInfoKey, &texts));
  EXPECT_EQ(texts.ProductVersion, ZAV_PROJECT_VERSION);
  EXPECT_EQ(texts.ShortProductName, "ZAVServe");
  // The address must still carry its placeholder in the built document.
  EXPECT_NE(texts.LatestVersionURL.find("%s"), std::string::npos);
}

TEST(ProductInfoTest, KeyComesFromTheSettingWhenItHolds16Bytes) {
  TestSystemRoot root;
  // No setting has been written yet, so this is the silent fallback. ProductInfoKey reads the
  // store on each call, which lets one test pass through an absent, a 16-byte and a 5-byte
  // setting.
  EXPECT_EQ(ProductInfoKey(), kDefaultProductInfoKey);
  ASSERT_TRUE(platform::WriteConfigValue(platform::ConfigScope::kMachine, kHostConfigKey,
                                         "ProductInfoKey", "abcdefghijklmnop"));
  EXPECT_EQ(ProductInfoKey(), "abcdefghijklmnop");
  ASSERT_TRUE(platform::WriteConfigValue(platform::ConfigScope::kMachine, kHostConfigKey,
                                         "ProductInfoKey", "short"));
  // The short value has replaced the good one, and the result is the default key, not the last
  // usable setting.
  EXPECT_EQ(ProductInfoKey(), kDefaultProductInfoKey);
}

}  // namespace
