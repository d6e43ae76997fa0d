// WaitingFifo: a FIFO with a writer waiting for a reader, which tells whether
// the code under test opened it.
#ifndef TESTING_WAITING_FIFO_H_
#define TESTING_WAITING_FIFO_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

class WaitingFifo {
 public:
  // Makes the FIFO `path`; its writer waits in open until someone opens it
  // for reading.
  explicit WaitingFifo(std::string path) : path_(std::move(path)) {
    made_ = mkfifo(path_.c_str(), 0600) == 0;
    if (!made_) return;
    writer_ = std::thread([this] {
      writer_id_ = gettid();
      int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      opened_ = true;
      if (fd >= 0) close(fd);
    });
    // Only a writer already waiting in its open tells of a reader's open.
    for (int tries = 0; tries < 500 && !WriterWaitsInOpen(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Lets the writer go.
  ~WaitingFifo() {
    if (!made_) return;
    int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (reader >= 0) close(reader);
  }
  WaitingFifo(const WaitingFifo&) = delete;
  WaitingFifo& operator=(const WaitingFifo&) = delete;

  // Made, with its writer waiting in open.
  bool ready() const { return made_ && WriterWaitsInOpen(); }
  // Whether a reader opened it by now: the writer gets a while to wake.
  bool OpenedByReader() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return opened_;
  }

 private:
  // The writer's thread is in the openat call, not running.
  bool WriterWaitsInOpen() const {
    std::ifstream syscall("/proc/self/task/" + std::to_string(writer_id_.load()) + "/syscall");
    long number = -1;
    return writer_id_ != 0 && !opened_ && (syscall >> number) && number == SYS_openat;
  }

  std::string path_;
  bool made_ = false;
  std::atomic<pid_t> writer_id_{0};
  std::atomic<bool> opened_{false};
  std::thread writer_;
};

#endif  // TESTING_WAITING_FIFO_H_
