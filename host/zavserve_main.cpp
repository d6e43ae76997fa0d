// The host program: a registration switch, or the server.
#include <cstdio>

#include "host/command_line.h"
#include "host/service_module.h"
#include "platform/allocator.h"
#include "platform/system_paths.h"

int main(int argc, char** argv) {
  platform::KeepLargeBuffersInHeap();
  CZAVServeModule module;
  CommandSwitch command = ParseCommandLine(argc, argv);
  HRESULT hr = command == CommandSwitch::kNone ? module.Start()
                                               : module.RunSwitch(command, platform::ExecutablePath());
  if (FAILED(hr)) std::fprintf(stderr, "%s: failed, 0x%08X\n", kServiceName, static_cast<unsigned>(hr));
  // An exit status holds 8 bits: failures end with 1 rather than a truncated code.
  return FAILED(hr) ? 1 : 0;
}
