// Small helpers of the benchmark programs: their --name=value options and
// the machine's load, printed beside their figures.
#ifndef TESTING_BENCH_SUPPORT_H_
#define TESTING_BENCH_SUPPORT_H_

#include <fstream>
#include <string>
#include <string_view>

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

#endif  // TESTING_BENCH_SUPPORT_H_
