// Stub: replaced by the file selection.
#include "firmware/FileSelect.h"

std::string g_strFirmwareFileName;
std::string g_strFirmwarePath;

int MatchFileFilter(std::string, std::string) { return 0; }
int SelectFirmwareFile(CWnd*) { return 0; }
