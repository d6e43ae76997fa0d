// Tests of the command-line switches.
#include "service/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs ParseCommandLine over a table of argument lists, each with the switch it must give. Parse
// puts a program name in front, because the parser skips the first element and would otherwise
// miss the first argument. The array has no closing null pointer, so the parser must go by argc
// alone.
CommandSwitch Parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "zavserve");
  return ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLineTest, SwitchesAreWholeWordsAfterADashOrSlashInAnyCase) {
  // "-RegServers" and "-Reg" guard against matching by prefix, in either direction.
  struct Case {
    std::vector<const char*> arguments;
    CommandSwitch expected;
  } cases[] = {
      {{}, CommandSwitch::kNone},
      {{"-RegServer"}, CommandSwitch::kRegServer},
      {{"/regserver"}, CommandSwitch::kRegServer},
      {{"-UNREGSERVER"}, CommandSwitch::kUnregServer},
      {{"/RegServerPerUser"}, CommandSwitch::kRegServerPerUser},
      {{"-unregserverperuser"}, CommandSwitch::kUnregServerPerUser},
      {{"-Service"}, CommandSwitch::kService},
      {{"-RegServers"}, CommandSwitch::kNone},
      {{"RegServer"}, CommandSwitch::kNone},
      {{"--RegServer"}, CommandSwitch::kNone},
      {{"-Reg"}, CommandSwitch::kNone},
      // The first registration switch wins, and any of them before "Service".
      {{"-UnregServer", "-RegServer"}, CommandSwitch::kUnregServer},
      {{"-Service", "/RegServerPerUser"}, CommandSwitch::kRegServerPerUser},
      {{"-x", "-service", "-y"}, CommandSwitch::kService},
  };
  for (const Case& c : cases) {
    // Joins the arguments so that a failure names its case; the loop then goes on to the others.
    std::string line;
    for (const char* argument : c.arguments) line += std::string(argument) + " ";
    EXPECT_EQ(Parse(c.arguments), c.expected) << line;
  }
}

}  // namespace
