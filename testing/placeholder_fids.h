// PlaceholderFids: distinct version ids that name no stored version, to fill indexes in tests.
#ifndef TESTING_PLACEHOLDER_FIDS_H_
#define TESTING_PLACEHOLDER_FIDS_H_

#include <string>
#include <vector>

// "00000000-0000-4000-8000-000000000000" and on, numbered in their last 12 digits.
inline std::vector<std::string> PlaceholderFids(int count) {
  std::vector<std::string> fids;
  for (int i = 0; i < count; ++i) {
    std::string digits = std::to_string(i);
    fids.push_back("00000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits);
  }
  return fids;
}

#endif  // TESTING_PLACEHOLDER_FIDS_H_
