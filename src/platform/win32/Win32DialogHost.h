#pragma once
// Dialogs on Win32: the dialog manager creates each window from the program's own
// template data (no second copy of the layout in a resource script), runs it modally
// and handles its keyboard; the dialog's handlers receive its messages. Icons are the
// executable's own icon resources.

#include "platform/window/DialogTemplate.h"
#include "platform/window/Window.h"

namespace platform::win32 {

// The program's resources as the host needs them.
struct Win32Resources {
  // The template of a dialog; nullptr for an unknown ID.
  const DialogTemplate* (*findDialog)(int id) = nullptr;
};

class Win32DialogHost final : public IDialogHost {
 public:
  // Registers the common controls' window classes (the progress bar is one).
  explicit Win32DialogHost(Win32Resources resources);

  // Runs the dialog modally on the calling thread, which becomes the window's thread.
  // A dialog shown while another of this thread is open is owned by that one.
  int RunModal(afx::CDialogEx& dialog) override;

 private:
  Win32Resources resources_;
};

// The program's start-up on Windows: the dialog host, then the application object's
// InitInstance, which shows the main window.
int RunApplication(const Win32Resources& resources);

}  // namespace platform::win32
