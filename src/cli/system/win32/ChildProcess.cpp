// A station's runs on Windows: korvane-cli started again by CreateProcess, with pipes
// for its input and output.

#include "cli/system/ChildProcess.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace cli {
namespace {

using platform::win32::SystemErrorText;
using platform::win32::Utf8ToWide;
using platform::win32::WideToUtf8;

// The exit code of a run the station ends with TerminateProcess.
constexpr UINT kKilledExitCode = 137;
// Above this an exit code is a status of the system's (an exception), not the program's.
constexpr DWORD kHighestOwnStatus = 255;

// One argument of a command line as the C runtime of the child splits it again.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double before a quote, which is escaped itself.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

class Win32Child final : public IChildProcess {
 public:
  Win32Child(HANDLE process, HANDLE input, HANDLE output) : process_(process), input_(input), output_(output) {}
  ~Win32Child() override {
    CloseInput();
    CloseHandle(output_);
    CloseHandle(process_);
  }
  Win32Child(const Win32Child&) = delete;
  Win32Child& operator=(const Win32Child&) = delete;

  std::size_t Read(char* buffer, std::size_t size) override {
    DWORD got = 0;
    // A pipe whose writer has gone ends the read with ERROR_BROKEN_PIPE: the output's end.
    if (!ReadFile(output_, buffer, static_cast<DWORD>(size), &got, nullptr)) return 0;
    return got;
  }

  void Send(const std::string& line) override {
    std::lock_guard lock(mutex_);
    if (input_ == nullptr) return;
    // A child that has gone fails the write: nothing to tell it then.
    const std::string text = line + "\n";
    DWORD wrote = 0;
    WriteFile(input_, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
  }

  void CloseInput() override {
    std::lock_guard lock(mutex_);
    if (input_ != nullptr) CloseHandle(input_);
    input_ = nullptr;
  }

  void Kill() override {
    std::lock_guard lock(mutex_);
    if (TerminateProcess(process_, kKilledExitCode)) killed_ = true;
  }

  ChildEnd Wait() override {
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    std::lock_guard lock(mutex_);
    ChildEnd end;
    end.status = static_cast<int>(code);
    if (killed_) {
      end.how = "killed";
    } else if (code <= kHighestOwnStatus) {
      end.exited = true;
    } else {
      char text[32];
      std::snprintf(text, sizeof text, "exception 0x%08lx", static_cast<unsigned long>(code));
      end.how = text;
    }
    return end;
  }

 private:
  std::mutex mutex_;
  HANDLE process_;
  HANDLE input_;
  HANDLE output_;
  bool killed_ = false;
};

}  // namespace

void KeepChildEnds() {
  // A process's end stays with its handle whatever the parent does.
}

std::unique_ptr<IChildProcess> StartOwnProgram(const std::vector<std::string>& arguments, std::string& error) {
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) {
      error = "cannot find the program's own executable: " + SystemErrorText(GetLastError());
      return nullptr;
    }
    if (length < program.size()) {
      program.resize(length);
      break;
    }
    program.resize(program.size() * 2);
  }

  // The child's ends are inherited, the station's are not. The runs are started one
  // after the other from one thread, and each child's ends are closed here at once, so
  // no child inherits another one's pipe.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, 1};
  HANDLE inputRead = nullptr;
  HANDLE inputWrite = nullptr;
  HANDLE outputRead = nullptr;
  HANDLE outputWrite = nullptr;
  if (!CreatePipe(&inputRead, &inputWrite, &inherited, 0)) {
    error = "pipe: " + SystemErrorText(GetLastError());
    return nullptr;
  }
  if (!CreatePipe(&outputRead, &outputWrite, &inherited, 0)) {
    error = "pipe: " + SystemErrorText(GetLastError());
    CloseHandle(inputRead);
    CloseHandle(inputWrite);
    return nullptr;
  }
  SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);

  std::wstring commandLine = Quoted(program);
  for (const std::string& argument : arguments) commandLine += L" " + Quoted(Utf8ToWide(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inputRead;
  startup.hStdOutput = outputWrite;
  startup.hStdError = outputWrite;
  PROCESS_INFORMATION started{};
  const BOOL created =
      CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, 1, 0, nullptr, nullptr, &startup, &started);
  const DWORD createError = GetLastError();
  CloseHandle(inputRead);
  CloseHandle(outputWrite);
  if (!created) {
    error = WideToUtf8(program) + ": " + SystemErrorText(createError);
    CloseHandle(inputWrite);
    CloseHandle(outputRead);
    return nullptr;
  }
  CloseHandle(started.hThread);
  return std::make_unique<Win32Child>(started.hProcess, inputWrite, outputRead);
}

}  // namespace cli
