// BackgroundDigest: the SHA-1 digest of a file's pieces, taken on a thread of
// its own while the import writes them.
#ifndef IMPORT_BACKGROUND_DIGEST_H_
#define IMPORT_BACKGROUND_DIGEST_H_

#include <cstdint>
#include <span>
#include <string>
#include <thread>

#include "common/sha1_hasher.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

class BackgroundDigest {
 public:
  // Without a thread of its own (none could be started), Add digests at once.
  BackgroundDigest();
  ~BackgroundDigest();
  BackgroundDigest(const BackgroundDigest&) = delete;
  BackgroundDigest& operator=(const BackgroundDigest&) = delete;

  // Starts a new message once the bytes added are digested.
  void Restart();
  // Starts on the next bytes of the message: they must stay unchanged until
  // Wait (or the next call of any kind) returns.
  void Add(std::span<const uint8_t> bytes);
  // Returns once the bytes added are digested.
  void Wait();
  // The message's digest in 40 upper-case hexadecimal characters; Restart
  // before the next message.
  std::string HexDigest();

 private:
  void Run();

  // Used by the helper while bytes are pending, else by the caller.
  Sha1Hasher hasher_;
  platform::Mutex lock_;
  platform::CondVar changed_{&lock_};
  std::span<const uint8_t> pending_ GUARDED_BY(lock_);
  bool has_pending_ GUARDED_BY(lock_) = false;
  bool stopping_ GUARDED_BY(lock_) = false;
  std::thread helper_;
};

#endif  // IMPORT_BACKGROUND_DIGEST_H_
