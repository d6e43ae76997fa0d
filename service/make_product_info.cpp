// Build tool: scrambles the product-information document into zavserve.bml.
//   make_product_info <document.xml> <zavserve.bml>
#include <cstdio>
#include <string>

#include "common/xor_with_key.h"
#include "host/product_info.h"
#include "platform/file_system.h"

// Reads a document, scrambles it in memory with the default product information key and writes the
// result to the second path. It exits with 2 for a wrong number of arguments, 1 when reading, the
// size check or writing fails, and 0 on success.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <document.xml> <zavserve.bml>\n", argv[0]);
    return 2;
  }
  platform::Result<std::string> read = platform::ReadWholeFile(argv[1]);
  if (!read.ok()) {
    std::fprintf(stderr, "%s\n", read.status().ToString().c_str());
    return 1;
  }
  std::string bytes = std::move(read).value();
  // Checked before anything is written, so a refused document leaves an earlier output file as it
  // was.
  if (bytes.empty() || bytes.size() > kProductInfoMaxBytes) {
    std::fprintf(stderr, "%s must hold 1 to %zu bytes\n", argv[1], kProductInfoMaxBytes);
    return 1;
  }
  XorWithKey(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
             reinterpret_cast<const uint8_t*>(kDefaultProductInfoKey.data()),
             static_cast<uint32_t>(kDefaultProductInfoKey.size()));
  if (platform::Status written = platform::ReplaceFileAtomically(argv[2], bytes); !written.ok()) {
    std::fprintf(stderr, "%s\n", written.ToString().c_str());
    return 1;
  }
  return 0;
}
