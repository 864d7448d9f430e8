// The executable that ships, as Windows sees it: its version record carries the
// program's names, its icon is the 32 x 32 picture with 16 colours, its manifest asks
// for the common controls' native look, per-monitor DPI awareness and no elevation, and
// it needs no DLL but those of Windows itself. The test program links the same
// resources, so their effect on a process shows here too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "Resources.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"
#include "resource.h"

namespace {

using platform::win32::Utf8ToWide;
using platform::win32::WideToUtf8;

// The program's path as Windows names it: Wine's drive Z: is the Unix root.
std::wstring ProgramPath() {
  std::string path = KORVANE_PROGRAM_PATH;
  std::replace(path.begin(), path.end(), '/', '\\');
  return Utf8ToWide("Z:" + path);
}

class Executable : public testing::Test {
 protected:
  void SetUp() override {
    module_ =
        ::LoadLibraryExW(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot open " << KORVANE_PROGRAM_PATH;
  }
  void TearDown() override {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }

  std::string Resource(LPCWSTR type, int id) const {
    HRSRC found = ::FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) return {};
    const auto* data = static_cast<const char*>(::LockResource(::LoadResource(module_, found)));
    return std::string(data, ::SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

TEST_F(Executable, VersionRecordCarriesTheProgramsNamesInGerman) {
  const std::wstring path = ProgramPath();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "the executable has no version record";
  std::vector<char> record(size);
  ASSERT_NE(::GetFileVersionInfoW(path.c_str(), 0, size, record.data()), 0);

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_NE(::VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length), 0);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0.0.0
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);

  WORD* translation = nullptr;
  ASSERT_NE(
      ::VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length),
      0);
  ASSERT_GE(length, 4u);
  EXPECT_EQ(translation[0], 0x0407) << "language";
  EXPECT_EQ(translation[1], 1200) << "code page";

  const auto text = [&](const char* name) {
    wchar_t* value = nullptr;
    const std::wstring key = Utf8ToWide(std::string("\\StringFileInfo\\040704B0\\") + name);
    if (::VerQueryValueW(record.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) == 0)
      return std::string();
    return WideToUtf8(value);
  };
  const res::VersionRecord& v = res::Version();
  EXPECT_EQ(text("FileVersion"), v.displayVersion);
  EXPECT_EQ(text("ProductVersion"), v.displayVersion);
  EXPECT_EQ(text("FileDescription"), v.fileDescription);
  EXPECT_EQ(text("InternalName"), v.internalName);
  EXPECT_EQ(text("ProductName"), v.productName);
  EXPECT_EQ(text("OriginalFilename"), v.originalFilename);
  EXPECT_EQ(text("CompanyName"), v.companyName);
  EXPECT_EQ(text("LegalCopyright"), v.legalCopyright);
}

TEST_F(Executable, IconIsOne32By32PictureWith16Colours) {
  // The icon group's directory: a header of three words, then 14-byte entries.
  const std::string group = Resource(RT_GROUP_ICON, IDR_MAINFRAME);
  ASSERT_GE(group.size(), 6u + 14u) << "no icon " << IDR_MAINFRAME;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(group[at]); };
  EXPECT_EQ(byte(4) | byte(5) << 8, 1) << "pictures in the icon";
  EXPECT_EQ(byte(6), 32) << "width";
  EXPECT_EQ(byte(7), 32) << "height";
  EXPECT_EQ(byte(8), 16) << "colours";
  EXPECT_EQ(byte(12) | byte(13) << 8, 4) << "bits per pixel";
}

TEST_F(Executable, ManifestAsksForTheNativeLookPerMonitorDpiAndNoElevation) {
  const std::string manifest = Resource(MAKEINTRESOURCEW(24), 1);  // RT_MANIFEST, the process's own
  ASSERT_FALSE(manifest.empty()) << "no manifest";
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2"),
            std::string::npos);
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);

  // This test program carries the same manifest: its buttons are those of version 6 of
  // the common controls, the first to know their ideal size.
  HWND button = ::CreateWindowExW(0, L"Button", L"OK", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  SIZE ideal{};
  EXPECT_NE(::SendMessageW(button, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)), 0)
      << "the process does not use common controls 6";
  ::DestroyWindow(button);
}

TEST_F(Executable, NeedsNoDllButThoseOfWindows) {
  // Mapped as an image, without loading what it imports.
  HMODULE image = ::LoadLibraryExW(ProgramPath().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(image, nullptr);
  const auto* base = reinterpret_cast<const unsigned char*>(image);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::set<std::string> dlls;
  for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    std::string name = reinterpret_cast<const char*>(base + entry->Name);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    dlls.insert(name);
  }
  ::FreeLibrary(image);

  // ws2_32.dll: Winsock, for the remote ports.
  static const std::set<std::string> kWindowsOwn = {"advapi32.dll", "comctl32.dll", "comdlg32.dll",
                                                    "gdi32.dll",    "kernel32.dll", "msvcrt.dll",
                                                    "setupapi.dll", "user32.dll",   "ws2_32.dll"};
  for (const std::string& dll : dlls) {
    EXPECT_EQ(kWindowsOwn.count(dll), 1u) << dll << " would have to lie beside the .exe";
  }
  EXPECT_EQ(dlls.count("kernel32.dll"), 1u);
}

}  // namespace
