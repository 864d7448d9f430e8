#pragma once
// What a connection check and a programming run show the user, and the one thing they
// ask (which firmware file). The main window shows it in its controls and message
// boxes; the command-line front end on the terminal. Texts are named by catalogue
// entries and shown in the user's language by the view.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "run/TextEntry.h"

// A text made of catalogue entries and literal pieces, in order.
using TextPart = std::variant<TextEntry, std::string>;
using TextParts = std::vector<TextPart>;

enum class NoticeKind { kError, kInformation };

// A message the user acknowledges; it does not ask anything.
struct Notice {
  NoticeKind kind = NoticeKind::kError;
  TextEntry caption = kTextError;
  TextParts text;
};

// The usual error: caption "Error", the error icon.
inline Notice ErrorNotice(TextParts text) {
  return Notice{NoticeKind::kError, kTextError, std::move(text)};
}

// The file-open dialog for the firmware image.
struct FirmwareFileRequest {
  TextEntry title = kTextOpenTitle;
  std::string filterDescription;  // "Quendralovix Firmware"
  std::string filterPattern;      // "*_Quendralovix_*.bin", matched ignoring case
};

class IRunView {
 public:
  virtual ~IRunView() = default;

  virtual void ShowStatus(TextEntry entry) = 0;
  // Returns when the user has acknowledged the notice.
  virtual void ShowNotice(const Notice& notice) = 0;

  // The progress bar: shown at 0 with the range 0 to high; moved; hidden again at 0.
  virtual void ShowProgress(int high) = 0;
  virtual void SetProgress(int position) = 0;
  virtual void HideProgress() = 0;

  // The ports on offer, replacing the list; none is chosen and choosing is allowed.
  virtual void ShowPorts(const std::vector<std::string>& items) = 0;
  // The connection check has opened this port: it stays chosen and the list is locked.
  virtual void ShowConnectedPort(const std::string& port) = 0;
  virtual void AllowPortChoice(bool allowed) = 0;
  virtual void AllowStart(bool allowed) = 0;
  // While a run is under way the user cannot leave and cannot abort it halfway.
  virtual void ShowRunning(bool running) = 0;

  // The path of the image the user chose; nothing when the choice was cancelled.
  virtual std::optional<std::string> ChooseFirmwareFile(const FirmwareFileRequest& request) = 0;
};
