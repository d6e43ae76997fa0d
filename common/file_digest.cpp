// File digests on OpenSSL's EVP digest functions.
#include "common/file_digest.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "common/hex_text.h"

namespace {

// Computes a file's digest by feeding fixed-size reads to an OpenSSL digest context until a read
// returns nothing. The size measured at the start serves only the progress figure and does not
// decide where reading ends. Every failure leads to the same empty string, so callers cannot tell
// a cancel from a read error.
constexpr size_t kReadSize = 128 * 1024;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::string HashFileHex(platform::File* file, int algorithm, int* percent,
                        platform::Event* cancel) {
  const EVP_MD* md = nullptr;
  if (algorithm == kFileDigestSha1) {
    md = EVP_sha1();
  } else if (algorithm == kFileDigestMd5) {
    md = EVP_md5();
  } else {
    return std::string();
  }
  if (file == nullptr) return std::string();
  platform::Result<uint64_t> measured = file->Size();
  if (!measured.ok()) return std::string();
  uint64_t size = *measured;
  // Owned by a unique_ptr so that each early return below frees the context. The EVP_MD from
  // EVP_sha1 or EVP_md5 is not ours to free.
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
    return std::string();
  }

  std::vector<uint8_t> buffer(kReadSize);
  uint64_t done = 0;
  for (;;) {
    if (cancel != nullptr && cancel->IsSet()) return std::string();
    platform::Result<size_t> got = file->Read(buffer.data(), buffer.size());
    if (!got.ok()) return std::string();
    if (*got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), *got) != 1) return std::string();
    // Progress is cut to a whole number: for a 300 KiB file a first full read of 128 KiB gives 42.
    // Starting past the beginning keeps the final figure below 100, as the share is of the whole
    // file.
    done += *got;
    // A file that was empty when measured has no share to report.
    if (percent != nullptr && size > 0) {
      *percent = static_cast<int>(static_cast<float>(done) /
                                  static_cast<float>(size) * 100.0f);
    }
  }

  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &digest_size) != 1) {
    return std::string();
  }
  // Two characters per byte: the 20 bytes of SHA-1 give 40, the 16 of MD5 give 32.
  std::string hex(2 * digest_size, '\0');
  FormatUpperHex(digest, digest_size, hex.data());
  return hex;
}

std::string HashFileSha1Hex(platform::File* file, int* percent,
                            platform::Event* cancel) {
  return HashFileHex(file, kFileDigestSha1, percent, cancel);
}
