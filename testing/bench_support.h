// Small helpers of the benchmark programs: their --name=value options, the
// machine's load, printed beside their figures, their setup's checks, and a
// sampler of peaks.
#ifndef TESTING_BENCH_SUPPORT_H_
#define TESTING_BENCH_SUPPORT_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

// The value of `argument` when it is "--name=value", else null.
inline const char* OptionValue(const char* argument, std::string_view name) {
  std::string_view text = argument;
  if (!text.starts_with("--") || !text.substr(2).starts_with(name) || text.size() < name.size() + 3 ||
      text[name.size() + 2] != '=') {
    return nullptr;
  }
  return argument + name.size() + 3;
}

// The load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
inline std::string LoadAverage() {
  std::string line;
  std::getline(std::ifstream("/proc/loadavg"), line);
  size_t end = 0;
  for (int field = 0; field < 3 && end != std::string::npos; ++field) end = line.find(' ', end + 1);
  return line.substr(0, end);
}

// Ends the program when a step of a benchmark fails (a Status or a Result):
// figures over a broken setup would mislead.
template <class Outcome>
void MustSucceed(const Outcome& outcome) {
  if (outcome.ok()) return;
  std::fprintf(stderr, "benchmark step failed\n");
  std::abort();
}

// Asks `sample` every `interval` on a thread of its own while it lives; Stop
// gives the highest value it saw.
template <class Value>
class PeakSampler {
 public:
  PeakSampler(std::function<Value()> sample, std::chrono::microseconds interval)
      : sample_(std::move(sample)), thread_([this, interval] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), sample_());
            std::this_thread::sleep_for(interval);
          }
        }) {}
  ~PeakSampler() { Stop(); }
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;

  Value Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::function<Value()> sample_;
  std::atomic<bool> stop_{false};
  std::atomic<Value> peak_{};
  std::thread thread_;
};

#endif  // TESTING_BENCH_SUPPORT_H_
