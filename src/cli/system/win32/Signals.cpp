// Stop requests on Windows: the console's control events, and the end of a station
// child's input.

#include "cli/system/Signals.h"

#include <string>
#include <thread>

#include "cli/system/StopRequest.h"
#include "platform/win32/WinApi.h"

namespace cli {
namespace {

BOOL WINAPI OnConsoleEvent(DWORD event) {
  RequestStop();
  // Closing the console, logging off and shutting down end the process as soon as this
  // returns; it waits while the runs are stopped, and the process ends from main.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
  return 1;
}

}  // namespace

void CatchStopRequests() {
  SetConsoleCtrlHandler(OnConsoleEvent, 1);
}

void StopWhenInputEnds() {
  std::thread([] {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[256];
    std::string pending;
    DWORD got = 0;
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) TakeStationInput({buffer, got}, pending);
    RequestStop();
  }).detach();
}

}  // namespace cli
