/*
 * Turns the program's own dialog description into the packed, variable-length extended template
 * that the dialog manager reads from memory. The result is one run of 16-bit words: a header with
 * the dialog's styles, size, caption and font, then one item for each control in list order. The
 * style functions translate the program's flags into Win32 bits, and the writer appends the fields
 * in sequence. No field carries a tag or an offset, so one missing or extra word would shift
 * everything after it.
 */
#include "platform/win32/Win32DialogTemplate.h"

#include <string_view>

#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace platform::win32 {
namespace {

// Predefined window classes of the dialog manager, named by ordinal.
constexpr std::uint16_t kButtonClass = 0x0080;
constexpr std::uint16_t kStaticClass = 0x0082;
constexpr std::uint16_t kComboBoxClass = 0x0085;

// In a class or title field this word says that an ordinal follows instead of text.
constexpr std::uint16_t kOrdinalMark = 0xFFFF;

// Writes the template's fields in the order and alignment the dialog manager reads them.
class TemplateWriter {
 public:
  void Word(std::uint16_t value) { words_.push_back(value); }
  // Low word first: 0x00010002 is written as 0x0002, 0x0001.
  void Dword(std::uint32_t value) {
    Word(static_cast<std::uint16_t>(value & 0xFFFF));
    Word(static_cast<std::uint16_t>(value >> 16));
  }
  // Coordinates are signed 16-bit values, so -1 becomes 0xFFFF.
  void Coordinate(int value) { Word(static_cast<std::uint16_t>(static_cast<std::int16_t>(value))); }
  // Empty text still writes its terminating zero, which keeps the field in place.
  void Text(std::string_view utf8) {
    for (wchar_t c : Utf8ToWide(utf8)) Word(static_cast<std::uint16_t>(c));
    Word(0);
  }
  void Ordinal(std::uint16_t id) {
    Word(kOrdinalMark);
    Word(id);
  }
  // Every control's item starts on a 32-bit boundary.
  void AlignDword() {
    // Counted from the start of the template: after 33 words one zero is added, after 34 none.
    if (words_.size() % 2 != 0) Word(0);
  }
  std::vector<std::uint16_t> Take() { return std::move(words_); }

 private:
  std::vector<std::uint16_t> words_;
};

bool Has(unsigned style, unsigned flag) {
  return (style & flag) != 0;
}

// The progress bar has no ordinal and goes by its class name, which must be registered before the
// dialog is created.
void WriteClass(TemplateWriter& out, ControlKind kind) {
  switch (kind) {
    case ControlKind::kPushButton:
    case ControlKind::kDefPushButton:
    case ControlKind::kGroupBox: out.Ordinal(kButtonClass); return;
    case ControlKind::kComboDropDown: out.Ordinal(kComboBoxClass); return;
    case ControlKind::kStaticText:
    case ControlKind::kStaticIcon: out.Ordinal(kStaticClass); return;
    case ControlKind::kProgressBar: out.Text("msctls_progress32"); return;
  }
}

}  // namespace

std::uint32_t DialogStyle(const DialogTemplate& dialog) {
  // DS_SHELLFONT: "MS Shell Dlg" becomes the system's current dialog font. DS_CENTER:
  // over the owner, or on the screen for the main window.
  std::uint32_t style = WS_POPUP | DS_SHELLFONT | DS_CENTER;
  if (Has(dialog.style, kDlgCaption)) style |= WS_CAPTION;
  if (Has(dialog.style, kDlgSysMenu)) style |= WS_SYSMENU;
  if (Has(dialog.style, kDlgMinimizeBox)) style |= WS_MINIMIZEBOX;
  if (Has(dialog.style, kDlgModalFrame)) style |= DS_MODALFRAME;
  return style;
}

std::uint32_t DialogExStyle(const DialogTemplate& dialog) {
  return Has(dialog.style, kDlgAppWindow) ? WS_EX_APPWINDOW : 0;
}

std::uint32_t ControlStyle(const ControlTemplate& control) {
  std::uint32_t style = WS_CHILD;
  if (Has(control.style, kVisible)) style |= WS_VISIBLE;
  if (Has(control.style, kDisabled)) style |= WS_DISABLED;
  if (Has(control.style, kTabStop)) style |= WS_TABSTOP;
  if (Has(control.style, kGroup)) style |= WS_GROUP;
  if (Has(control.style, kVScroll)) style |= WS_VSCROLL;
  // The low style bits mean different things to each window class (BS_DEFPUSHBUTTON and PBS_SMOOTH
  // are both 1), so they are chosen by kind.
  switch (control.kind) {
    case ControlKind::kPushButton: style |= BS_PUSHBUTTON; break;
    case ControlKind::kDefPushButton: style |= BS_DEFPUSHBUTTON; break;
    case ControlKind::kGroupBox: style |= BS_GROUPBOX; break;
    case ControlKind::kComboDropDown:
      style |= CBS_DROPDOWN;
      if (Has(control.style, kAutoHScroll)) style |= CBS_AUTOHSCROLL;
      break;
    case ControlKind::kStaticText:
      style |= SS_LEFT;
      if (Has(control.style, kNoPrefix)) style |= SS_NOPREFIX;
      break;
    case ControlKind::kStaticIcon: style |= SS_ICON; break;
    case ControlKind::kProgressBar:
      if (Has(control.style, kSmooth)) style |= PBS_SMOOTH;
      break;
  }
  return style;
}

std::vector<std::uint16_t> BuildDialogTemplate(const DialogTemplate& dialog) {
  TemplateWriter out;
  out.Word(1);             // template version
  out.Word(kOrdinalMark);  // extended template
  out.Dword(0);            // help ID
  out.Dword(DialogExStyle(dialog));
  out.Dword(DialogStyle(dialog));
  // Must equal the number of items the loop below writes.
  out.Word(static_cast<std::uint16_t>(dialog.controls.size()));
  // The position stays zero because DS_CENTER places the window.
  out.Coordinate(0);
  out.Coordinate(0);
  out.Coordinate(dialog.width);
  out.Coordinate(dialog.height);
  out.Word(0);  // no menu
  out.Word(0);  // the dialog manager's own window class
  out.Text(dialog.caption);
  // The four font fields are expected only because DS_SHELLFONT includes DS_SETFONT; without that
  // style they would be misread as the first control.
  out.Word(static_cast<std::uint16_t>(dialog.fontPoints));
  out.Word(FW_NORMAL);
  // Italic is the low byte and the character set the high one: DEFAULT_CHARSET, 1, gives 0x0100.
  out.Word(static_cast<std::uint16_t>(DEFAULT_CHARSET << 8));  // not italic; character set
  out.Text(dialog.fontName);

  for (const ControlTemplate& control : dialog.controls) {
    // The texts vary in length, so the previous item may have ended on an odd word.
    out.AlignDword();
    out.Dword(0);  // help ID
    out.Dword(0);  // extended style
    out.Dword(ControlStyle(control));
    out.Coordinate(control.x);
    out.Coordinate(control.y);
    out.Coordinate(control.width);
    out.Coordinate(control.height);
    out.Dword(static_cast<std::uint32_t>(control.id));
    WriteClass(out, control.kind);
    if (control.kind == ControlKind::kStaticIcon) {
      out.Ordinal(static_cast<std::uint16_t>(control.iconId));  // the icon resource
    } else {
      out.Text(control.text);
    }
    out.Word(0);  // no creation data
  }
  return out.Take();
}

}  // namespace platform::win32
