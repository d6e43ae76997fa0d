// The switches of the host's command line.
#ifndef SERVICE_COMMAND_LINE_H_
#define SERVICE_COMMAND_LINE_H_

enum class CommandSwitch {
  kNone,  // run the server
  kRegServer,
  kUnregServer,
  kRegServerPerUser,
  kUnregServerPerUser,
  kService,
};

// Each switch follows "-" or "/" and is a whole word, compared without regard
// to case. The first of the four registration switches on the line wins; only
// without one is "Service" looked for.
CommandSwitch ParseCommandLine(int argc, const char* const* argv);

#endif  // SERVICE_COMMAND_LINE_H_
