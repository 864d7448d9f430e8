#pragma once
// Dialog templates as data: the window's layout in dialog units, which a host turns
// into a real window with the dialog font's metrics.

#include <string_view>
#include <vector>

namespace platform {

enum class ControlKind {
  kPushButton,
  kDefPushButton,
  kComboDropDown,  // drop-down list with an edit field
  kGroupBox,
  kStaticText,  // left-aligned
  kStaticIcon,
  kProgressBar,
};

enum ControlStyle : unsigned {
  kVisible = 1u << 0,
  kDisabled = 1u << 1,
  kTabStop = 1u << 2,
  kGroup = 1u << 3,
  kVScroll = 1u << 4,
  kNoPrefix = 1u << 5,  // '&' is shown as typed
  kSmooth = 1u << 6,    // progress bar drawn as one bar
  kAutoHScroll = 1u << 7,
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  int x, y, width, height;  // dialog units
  unsigned style;
  std::string_view text;  // UTF-8
  int iconId = 0;         // kStaticIcon
};

enum DialogStyle : unsigned {
  kDlgCaption = 1u << 0,
  kDlgSysMenu = 1u << 1,
  kDlgMinimizeBox = 1u << 2,
  kDlgModalFrame = 1u << 3,
  kDlgAppWindow = 1u << 4,  // own taskbar button
};

struct DialogTemplate {
  int id;
  int width, height;         // dialog units
  std::string_view caption;  // UTF-8
  std::string_view fontName;
  int fontPoints;
  unsigned style;
  std::vector<ControlTemplate> controls;  // template order = tab order
};

}  // namespace platform
