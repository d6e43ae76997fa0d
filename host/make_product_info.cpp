// Build tool: scrambles the product-information document into zavserve.bml.
//   make_product_info <document.xml> <zavserve.bml>
#include <cstdio>
#include <string>

#include "common/xor_with_key.h"
#include "host/product_info.h"
#include "platform/file_system.h"

int main(int argc, char** argv) {
  // Wrong usage exits with 2, a file that cannot be used with 1.
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <document.xml> <zavserve.bml>\n", argv[0]);
    return 2;
  }
  std::string bytes;
  if (!platform::ReadWholeFile(argv[1], &bytes)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  // DecodeProductInfo refuses empty input and reads no more than this limit, so a longer document
  // would be cut short there.
  if (bytes.empty() || bytes.size() > kProductInfoMaxBytes) {
    std::fprintf(stderr, "%s must hold 1 to %zu bytes\n", argv[1], kProductInfoMaxBytes);
    return 1;
  }
  // Works in place; DecodeProductInfo makes the same call with the same key to get the text back.
  XorWithKey(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
             reinterpret_cast<const uint8_t*>(kDefaultProductInfoKey.data()),
             static_cast<uint32_t>(kDefaultProductInfoKey.size()));
  if (!platform::ReplaceFileAtomically(argv[2], bytes)) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
