// korvane-cli: the programming run of Quendralovix Korvane without its window, for
// scripts, service benches and production lines; with several ports, a station that
// programs them all at once.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/Language.h"
#include "cli/CliOptions.h"
#include "cli/CliTexts.h"
#include "cli/Figures.h"
#include "cli/line/Ports.h"
#include "cli/run/OnePort.h"
#include "cli/system/Process.h"
#include "platform/ComNames.h"
#include "serial/PortList.h"

namespace {

using namespace cli;

void Put(std::FILE* to, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), to);
}

int Usage(const std::string& error) {
  Put(stderr, UsageError(error));
  return kExitUsage;
}

int Help() {
  Put(stdout, Say(CliText::kUsage));
  return kExitDone;
}

// --list: each port's COM name, path and USB product.
int ListPortsOnly() {
  const std::vector<NumberedPort> ports = ListPorts();
  if (ports.empty()) Put(stdout, std::string(Say(CliText::kNoPorts)) + "\n");
  for (const NumberedPort& port : ports) {
    std::string line = PadRight(platform::ComName(port.number), 6) + " " + port.device.path;
    if (!port.device.productName.empty()) line += "  (" + port.device.productName + ")";
    Put(stdout, line + "\n");
  }
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  SelectLanguage();
  const ParseResult parsed = ParseOptions(CommandLineArguments(argc, argv));
  if (!parsed.options) return Usage(parsed.error);
  const Options& options = *parsed.options;

  switch (options.command) {
    case Options::Command::kHelp: return Help();
    case Options::Command::kList: return ListPortsOnly();
    case Options::Command::kProgram:
      if (options.stationChild && options.watch) return RunSlotAsStationChild(options);
      if (options.ports.size() == 1 && !options.watch) return ProgramOnePort(options);
      return ProgramPorts(options);
  }
  return kExitUsage;
}
