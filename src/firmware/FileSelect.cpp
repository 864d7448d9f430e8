#include "firmware/FileSelect.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "device/VersionNumber.h"
#include "firmware/Ymodem.h"

namespace {

constexpr const char* kFilterDescription = "Quendralovix Firmware";
constexpr const char* kFilterPattern = "*_Quendralovix_*.bin";

// An image is only looked into when its path names all three.
constexpr std::string_view kWordDevice = "QUENDRALOVIX";
constexpr std::string_view kWordVersion = "FIRMWARE_V";
constexpr std::string_view kWordBin = ".BIN";
constexpr std::string_view kExtension = "bin";
constexpr std::string_view kAppendedExtension = ".bin";

// Characters of the version field that follow "FIRMWARE_V": 1P03 is 1.03.
constexpr std::size_t kVersionFieldChars = 4;

// The words searched for are ASCII, so only ASCII letters change case; anything else
// (the bytes of UTF-8 names included) stays as it is, whatever the user's locale.
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), LowerAscii);
  return text;
}

std::string Uppered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), UpperAscii);
  return text;
}

// Windows paths may separate their components with either slash.
constexpr const char* kPathSeparators = std::filesystem::path::preferred_separator == '/' ? "/" : "/\\";

// Name and extension of a path as the file dialog reports them: the last component,
// and the text after its last point (empty when it has none).
std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of(kPathSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtensionOf(const std::string& fileName) {
  const std::size_t point = fileName.find_last_of('.');
  return point == std::string::npos ? std::string() : fileName.substr(point + 1);
}

enum class Content { kMarkerFound, kMarkerMissing, kUnreadable };

// Reads the whole image and looks for the marker, in pieces: the last bytes of a piece
// are kept so that a marker split across two pieces is found. A file that cannot be
// opened or read to its end is unreadable; so is anything but a plain file (a
// directory, a pipe or a device would fail or never end).
Content CheckImageContent(const std::string& path) {
  const std::filesystem::path file = FirmwareFilePath(path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return Content::kUnreadable;
  std::ifstream in(file, std::ios::binary);
  if (!in) return Content::kUnreadable;

  constexpr std::size_t kCarried = kFirmwareMarker.size() - 1;
  std::vector<char> buffer(kCarried + kFirmwareReadPieceBytes);
  std::size_t carried = 0;
  bool found = false;
  for (;;) {
    in.read(buffer.data() + carried, static_cast<std::streamsize>(kFirmwareReadPieceBytes));
    const auto read = static_cast<std::size_t>(in.gcount());
    if (read == 0) break;
    if (found) continue;  // read on to the end all the same: an unreadable tail refuses the file
    const std::string_view seen(buffer.data(), carried + read);
    found = seen.find(kFirmwareMarker) != std::string_view::npos;
    carried = std::min(kCarried, seen.size());
    std::memmove(buffer.data(), seen.data() + seen.size() - carried, carried);
  }
  if (in.bad()) return Content::kUnreadable;
  return found ? Content::kMarkerFound : Content::kMarkerMissing;
}

// Only the file's size is asked for: it is not opened. A size that cannot be had is left
// to the later checks and to the upload, which read the file.
bool ExceedsDeviceFlash(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(FirmwareFilePath(path), ec);
  // Sizes of 4 GiB and more are refused before their blocks are counted, as the sender
  // refuses them: its sizes are 32-bit.
  return !ec && (size > UINT32_MAX || YmodemDataBlocks(size) > kYmodemMaxDataBlocks);
}

bool NamesImage(const std::string& upperPath) {
  return upperPath.find(kWordDevice) != std::string::npos && upperPath.find(kWordVersion) != std::string::npos &&
         upperPath.find(kWordBin) != std::string::npos;
}

// The usual refusal: the box first, the status line once the user has closed it.
int Refuse(IRunView& view, TextParts text) {
  view.ShowNotice(ErrorNotice(std::move(text)));
  view.ShowStatus(kTextCanceled);
  return 0;
}

}  // namespace

int MatchFileFilter(std::string fileName, std::string filter) {
  if (fileName.empty()) return 0;
  if (filter.empty()) return 1;
  fileName = Lowered(std::move(fileName));
  filter = Lowered(std::move(filter));

  if (const std::size_t bar = filter.find('|'); bar != std::string::npos) filter.erase(0, bar + 1);

  bool match = true;
  std::string rest = fileName;
  for (;;) {
    if (!filter.empty() && filter.front() == '*') filter.erase(0, 1);
    if (filter.empty()) return 0;
    const std::size_t endOfList = filter.find("||");
    if (endOfList == std::string::npos) return match ? 1 : 0;

    // The next token ends before the list's end, a '*' or a ';', whichever comes first
    // (one at the very start does not count): so it is never empty.
    std::size_t cut = endOfList > 0 ? endOfList : filter.size();
    for (const char stop : {'*', ';'}) {
      const std::size_t at = filter.find(stop);
      if (at != std::string::npos && at > 0 && at < cut) cut = at;
    }
    const std::string token = filter.substr(0, cut);
    filter.erase(0, cut);

    if (token == "||") return match ? 1 : 0;
    if (token == ";" || token == "|") {
      if (match) return 1;
      match = true;  // the next alternative starts on the whole name again
      rest = fileName;
      continue;
    }
    if (rest.empty()) {
      match = false;
      continue;
    }
    const std::size_t at = rest.find(token);
    if (at == std::string::npos) {
      match = false;
      rest.clear();
    } else {
      rest.erase(0, at + token.size());
    }
  }
}

std::filesystem::path FirmwareFilePath(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

bool IsFirmwareContentChecked(const std::string& path) {
  return g_nDeviceType == kTypeApplication && NamesImage(Uppered(path));
}

double FirmwareVersionFromPath(std::string_view upperPath) {
  const std::size_t word = upperPath.find(kWordVersion);
  // A name without the word carries no version: it counts as the lowest.
  if (word == std::string_view::npos) return 0.0;
  std::string field(upperPath.substr(word + kWordVersion.size(), kVersionFieldChars));
  if (field.size() >= 2 && field[1] == 'P') field[1] = '.';
  return ReadDecimal(field);
}

std::optional<double> FirmwareVersionOfImage(const std::string& path) {
  const std::string upperPath = Uppered(path);
  if (upperPath.find(kWordVersion) == std::string::npos) return std::nullopt;
  return FirmwareVersionFromPath(upperPath);
}

int SelectFirmwareFile(IRunView& view) {
  view.ShowStatus(kTextOpeningFile);

  const std::optional<std::string> chosen =
      view.ChooseFirmwareFile({kTextOpenTitle, kFilterDescription, kFilterPattern});
  if (!chosen) {
    view.ShowStatus(kTextCanceled);
    return 0;
  }

  view.ShowStatus(kTextCheckingFile);
  std::string path = *chosen;
  const std::string fileName = FileNameOf(path);
  if (MatchFileFilter(fileName, kFirmwareFilter) == 0) return Refuse(view, {kTextWrongType});

  g_strFirmwareFileName = fileName;
  const std::string upperPath = Uppered(path);  // the directory counts too
  const bool application = g_nDeviceType == kTypeApplication;
  const bool checkImage = application && NamesImage(upperPath);

  if (checkImage) {
    const std::string extension = ExtensionOf(fileName);
    if (extension.empty()) {
      path += kAppendedExtension;
    } else if (extension != kExtension) {
      return Refuse(view, {kTextWrongExtension});
    }
  }

  // Whatever answered, an image the flash cannot hold is refused here: the upload would
  // refuse it only once the device is in its bootloader, from which only switching it
  // off and on brings it back.
  if (ExceedsDeviceFlash(path)) return Refuse(view, {kTextNotCompatible});

  if (checkImage) {
    switch (CheckImageContent(path)) {
      case Content::kMarkerFound: break;
      case Content::kMarkerMissing: return Refuse(view, {kTextNotCompatible});
      case Content::kUnreadable: return Refuse(view, {kTextOpenErrorHead, g_strFirmwareFileName, kTextOpenErrorTail});
    }
  }

  // Older firmware must not replace what the device runs; only a device that runs
  // its application firmware has told its version.
  if (application && g_nProgramMode == kModeApplication && FirmwareVersionFromPath(upperPath) < g_dDeviceVersion) {
    view.ShowStatus(kTextCanceled);
    view.ShowNotice(ErrorNotice({kTextNoDowngrade}));
    return 0;
  }

  g_strFirmwarePath = path;
  view.ShowStatus(kTextFilesSelected);
  return 1;
}
