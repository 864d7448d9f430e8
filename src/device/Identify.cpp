// Stub: replaced by the identification.
#include "device/Identify.h"

std::int32_t g_nDeviceType = 0;
std::atomic<std::uint8_t> g_nProgramMode{0};
double g_dDeviceVersion = 0.0;

int IdentifyDevice(CWnd*) { return 0; }
