#pragma once
// The simulator's command line.

#include <optional>
#include <string>
#include <vector>

#include "Device.h"

namespace devsim {

// A unit that follows the first one on the line.
struct NextUnit {
  DeviceState state = DeviceState::kApplication;
  std::string version;
  bool keepVersion = false;
};

struct Options {
  DeviceSettings device;            // the first unit, and what every unit shares
  std::vector<NextUnit> nextUnits;  // the units that follow it, in turn
  SimTime absentTime = Ms(2000);    // the line's silence between one unit and the next
  std::string linkPath;             // symbolic link kept pointing at the device's terminal
  std::string savePath;             // file that receives every image the bootloader took
  std::string statsPath;            // file that receives the figures of every image's data phase
  bool once = false;                // end after the first upload, whatever its outcome
  bool reenumerate = false;         // the terminal comes back under a new name after each restart
  bool vanishOnReboot = false;      // the terminal goes away on the restart and never comes back
  bool lineRate = false;            // bytes travel no faster than 230400 baud, 8N2
  bool log = false;                 // trace on stderr
  bool help = false;
};

// Fills options from the command line; the error text on failure.
std::optional<std::string> ParseOptions(int argc, char** argv, Options& options);

std::string Usage(const char* program);

}  // namespace devsim
