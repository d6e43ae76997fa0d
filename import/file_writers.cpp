// A fixed set of writer threads fed from one queue.
#include "import/file_writers.h"

#include <algorithm>
#include <system_error>

FileWriters::FileWriters(size_t threads, uint32_t piece_size, uint32_t input_size,
                         std::shared_ptr<CBaseLog> log) {
  // At least one set is made even for zero threads, because Run then uses buffers_[0] on the
  // caller's thread.
  for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) {
    buffers_.push_back(std::make_unique<Buffers>(piece_size, input_size, log));
  }
  try {
    for (size_t i = 0; i < threads; ++i) {
      // The raw pointer stays good because each set is held by its own unique_ptr until after the
      // threads are joined.
      threads_.emplace_back([this, buffers = buffers_[i].get()] { Serve(*buffers); });
    }
  } catch (const std::system_error&) {
    // Fewer writers, or none: the jobs run on the caller's thread.
  }
}

FileWriters::~FileWriters() {
  {
    platform::MutexLock hold(&lock_);
    stopping_ = true;
  }
  queued_.SignalAll();
  for (std::thread& thread : threads_) thread.join();
}

// Covers every set, including those whose thread did not start.
bool FileWriters::IsAllocated() const {
  for (const auto& buffers : buffers_) {
    if (!buffers->pipeline.IsAllocated() || !buffers->input.data) return false;
  }
  return true;
}

void FileWriters::Run(Job job) {
  if (threads_.empty()) {
    job(*buffers_[0]);
    return;
  }
  {
    platform::MutexLock hold(&lock_);
    jobs_.push_back(std::move(job));
  }
  queued_.Signal();
}

void FileWriters::Serve(Buffers& buffers) {
  for (;;) {
    Job job;
    {
      platform::MutexLock hold(&lock_);
      while (!stopping_ && jobs_.empty()) queued_.Wait();
      // Reached with an empty queue only when stopping, so jobs queued before the destructor still
      // run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs unlocked, so other writers can take jobs meanwhile; jobs start in queue order but may
    // finish in another.
    job(buffers);
  }
}
