// FileWriters: a few threads that write device files into the storage at
// once, each with parse and digest buffers of its own.
#ifndef IMPORT_FILE_WRITERS_H_
#define IMPORT_FILE_WRITERS_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/base_log.h"
#include "import/background_digest.h"
#include "import/media_buffer.h"
#include "import/media_format_pipeline.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

class FileWriters {
 public:
  // What one file is written with; used by one job at a time.
  struct Buffers {
    Buffers(uint32_t piece_size, uint32_t input_size, std::shared_ptr<CBaseLog> log)
        : pipeline(piece_size, std::move(log)), input(input_size) {}
    MediaFormatPipeline pipeline;
    MediaBuffer input;
    BackgroundDigest digest;
  };
  using Job = std::function<void(Buffers&)>;

  // Starts up to `threads` writers. When none could start, Run does each
  // job at once on the caller's thread.
  FileWriters(size_t threads, uint32_t piece_size, uint32_t input_size,
              std::shared_ptr<CBaseLog> log);
  // Finishes the jobs queued, then ends the threads.
  ~FileWriters();
  FileWriters(const FileWriters&) = delete;
  FileWriters& operator=(const FileWriters&) = delete;

  bool IsAllocated() const;
  // Queues `job` for the first writer free.
  void Run(Job job);

 private:
  void Serve(Buffers& buffers);

  std::vector<std::unique_ptr<Buffers>> buffers_;
  platform::Mutex lock_;
  platform::CondVar queued_{&lock_};
  std::deque<Job> jobs_ GUARDED_BY(lock_);
  bool stopping_ GUARDED_BY(lock_) = false;
  std::vector<std::thread> threads_;
};

#endif  // IMPORT_FILE_WRITERS_H_
