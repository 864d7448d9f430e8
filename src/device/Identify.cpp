#include "device/Identify.h"

#include <algorithm>
#include <array>
#include <string>

#include "device/VersionNumber.h"
#include "platform/Clock.h"
#include "serial/PortOperations.h"

namespace {

constexpr int kAttempts = 5;
// Time the application takes to start answering a command.
constexpr std::uint32_t kReplyDelayMs = 100;
// A reply counts only when at least this many characters arrived, none of them NUL.
constexpr std::size_t kMinReplyChars = 5;

// The version is the fourth word; a word longer than this ends the split, as the
// 16-byte word buffers of the reply format allow no more.
constexpr std::size_t kVersionWordIndex = 3;
constexpr std::size_t kMaxWordChars = 15;

// White space as the C library's "C" locale knows it.
bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The text of the reply up to its first NUL.
std::string_view ReplyText(const char* reply, std::size_t capacity) {
  return {reply, static_cast<std::size_t>(std::find(reply, reply + capacity, '\0') - reply)};
}

// Which firmware a reply comes from; the application's name wins over the complaint.
std::int32_t RecognisedType(std::string_view reply) {
  if (reply.find(kApplicationSign) != std::string_view::npos) return kTypeApplication;
  if (reply.find(kBootloaderSign) != std::string_view::npos) return kTypeBootloader;
  return kTypeNone;
}

}  // namespace

double VersionFromReply(std::string_view reply) {
  std::array<std::string_view, kVersionWordIndex + 1> words;
  std::size_t count = 0;
  std::size_t at = 0;
  while (count < words.size()) {
    while (at < reply.size() && IsSpace(reply[at])) ++at;
    if (at == reply.size()) return 0.0;
    const std::size_t begin = at;
    while (at < reply.size() && !IsSpace(reply[at])) ++at;
    if (at - begin > kMaxWordChars) return 0.0;
    words[count++] = reply.substr(begin, at - begin);
  }
  std::string_view version = words[kVersionWordIndex];
  version = version.substr(0, version.find(','));
  return ReadDecimal(version);
}

VersionReply ReadVersionReply(std::string_view reply) {
  reply = reply.substr(0, reply.find('\0'));
  return {reply.size() < kMinReplyChars ? kTypeNone : RecognisedType(reply), VersionFromReply(reply)};
}

VersionReply AskVersion(int attempts) {
  // A lone CR ends whatever the application's command line may hold.
  WriteComString(std::string(kCmdReturn));

  std::array<char, kVersionReplyMax + 1> reply{};
  VersionReply answer;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    PurgeComPort(platform::Purge::kInput);
    platform::Sleep(kPurgeSettleMs);
    std::fill_n(reply.begin(), kMinReplyChars, '\0');
    WriteComString(std::string(kCmdVersion));
    platform::Sleep(kReplyDelayMs);
    ReadComText(reply.data(), kVersionReplyMax);

    // A closed port leaves what an earlier attempt recognised as it was.
    const VersionReply read = ReadVersionReply(ReplyText(reply.data(), reply.size()));
    answer.version = read.version;
    if (IsComPortOpen()) answer.type = read.type;
    if (answer.type != kTypeNone) break;
  }
  return answer;
}

int IdentifyDevice(IRunView& view) {
  view.ShowStatus(kTextSearching);
  g_nDeviceType = kTypeNone;

  const VersionReply answer = AskVersion(kAttempts);
  g_nDeviceType = answer.type;
  g_dDeviceVersion = answer.version;
  if (g_nDeviceType == kTypeApplication) view.ShowStatus(kTextFound);

  if (g_nDeviceType == kTypeNone) {
    view.ShowNotice(ErrorNotice({kTextNotFound}));
    view.ShowStatus(kTextCanceled);
    return 0;
  }

  g_nProgramMode = g_nDeviceType == kTypeApplication ? kModeApplication : kModeBootloader;
  const auto deviceName = static_cast<TextEntry>(kTextDeviceName + g_nDeviceType);
  view.ShowNotice({NoticeKind::kInformation, kTextConnectedCaption, {deviceName, " ", kTextFoundOnPort}});
  return 1;
}
