// The host program: a registration switch, or the server.
#include <cstdio>

#include "platform/allocator.h"
#include "platform/system_paths.h"
#include "service/command_line.h"
#include "service/product_names.h"
#include "service/service_module.h"

int main(int argc, char** argv) {
  HandDownProductNames();
  platform::KeepLargeBuffersInHeap();
  CZAVServeModule module;
  CommandSwitch command = ParseCommandLine(argc, argv);
  HRESULT hr = command == CommandSwitch::kNone ? module.Start()
                                               : module.RunSwitch(command, platform::ExecutablePath());
  if (FAILED(hr)) std::fprintf(stderr, "%s: failed, 0x%08X\n", kServiceName, static_cast<unsigned>(hr));
  // An exit status holds 8 bits: failures end with 1 rather than a truncated code.
  return FAILED(hr) ? 1 : 0;
}
