#include <vector>

#include "platform/Host.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace platform {

std::string HostName() {
  DWORD size = 0;
  // The first call tells the size, NUL included; the second the length without it.
  ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) return {};
  std::vector<wchar_t> name(size);
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) return {};
  return win32::WideToUtf8(std::wstring_view(name.data(), size));
}

}  // namespace platform
