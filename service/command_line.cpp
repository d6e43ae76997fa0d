// Finding the switch the command line carries.
#include "service/command_line.h"

#include <string_view>

#include "platform/text.h"

namespace {

// Turns the command line into one CommandSwitch by comparing the word after a dash or slash with
// known names. ParseCommandLine goes over the arguments twice, first for the registration switches
// and then for "Service", so "-Service -RegServer" gives kRegServer.
struct Named {
  const char* name;
  CommandSwitch value;
};

constexpr Named kRegistrationSwitches[] = {
    {"RegServer", CommandSwitch::kRegServer},
    {"UnregServer", CommandSwitch::kUnregServer},
    {"RegServerPerUser", CommandSwitch::kRegServerPerUser},
    {"UnregServerPerUser", CommandSwitch::kUnregServerPerUser},
};

// The word after the leading "-" or "/", or empty when there is none.
std::string_view Word(const char* argument) {
  std::string_view text = argument;
  if (text.empty() || (text[0] != '-' && text[0] != '/')) return {};
  // Cuts one character only: "--RegServer" leaves "-RegServer", which matches no name.
  return text.substr(1);
}

}  // namespace

CommandSwitch ParseCommandLine(int argc, const char* const* argv) {
  // Starts at 1 to pass over the program's name.
  for (int i = 1; i < argc; ++i) {
    for (const Named& named : kRegistrationSwitches) {
      if (platform::EqualsIgnoreAsciiCase(Word(argv[i]), named.name)) return named.value;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (platform::EqualsIgnoreAsciiCase(Word(argv[i]), "Service")) return CommandSwitch::kService;
  }
  return CommandSwitch::kNone;
}
