// Stub: replaced by the image upload.
#include "firmware/Upload.h"

std::size_t ReadComText(char* buffer, std::size_t) {
  buffer[0] = 0;
  return 0;
}
int UploadFirmwareImage(CWnd*, std::string, std::string) { return 0; }
