// ReportingChild: a forked child that reports through a pipe until the test
// kills it with SIGKILL, for tests of what survives a killed process.
#ifndef TESTING_REPORTING_CHILD_H_
#define TESTING_REPORTING_CHILD_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>

class ReportingChild {
 public:
  // Runs `body` in a forked child with the pipe's write end; when body
  // returns, the child waits to be killed.
  explicit ReportingChild(const std::function<void(int report_fd)>& body) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      body(fds[1]);
      pause();
      _exit(0);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    read_fd_ = fds[0];
  }
  ~ReportingChild() {
    KillAndWait();
    if (read_fd_ >= 0) close(read_fd_);
  }
  ReportingChild(const ReportingChild&) = delete;
  ReportingChild& operator=(const ReportingChild&) = delete;

  bool started() const { return read_fd_ >= 0; }

  // Reads exactly `size` bytes; false when the child ended first.
  bool Read(void* data, size_t size) {
    auto* bytes = static_cast<char*>(data);
    for (size_t done = 0; done < size;) {
      ssize_t got = read(read_fd_, bytes + done, size - done);
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }
  // Appends what one read gives; false once nothing more will come.
  bool ReadSome(std::string* reported) {
    char buffer[4096];
    ssize_t got = read(read_fd_, buffer, sizeof(buffer));
    if (got <= 0) return false;
    reported->append(buffer, static_cast<size_t>(got));
    return true;
  }

  // Kills the child and waits for it; true when SIGKILL ended it (once).
  bool KillAndWait() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
};

#endif  // TESTING_REPORTING_CHILD_H_
