#include "platform/processes.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>

#include "platform/win32/text.h"

namespace kv::platform {

namespace {

HANDLE os_handle(int64_t h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }
HANDLE os_file(FileHandle h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }
FileHandle file_handle(HANDLE h) { return static_cast<FileHandle>(reinterpret_cast<intptr_t>(h)); }

// One argument as the C runtime's parser reads it back: quoted when it holds a blank or a quote,
// with the backslashes before a quote doubled.
void append_argument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

Result<Process> process_start(const std::string& program, const std::vector<std::string>& args,
                              bool pipe_input, bool pipe_output) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  auto close_all = [&] {
    for (HANDLE h : {in_read, in_write, out_read, out_write})
      if (h) CloseHandle(h);
  };
  // The child's ends are inherited; ours are not, so the child never holds its own pipe open.
  if ((pipe_input && (!CreatePipe(&in_read, &in_write, &inherit, 0) ||
                      !SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0))) ||
      (pipe_output && (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
                       !SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0)))) {
    const int err = static_cast<int>(GetLastError());
    close_all();
    return failure(err);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = pipe_input ? in_read : GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = pipe_output ? out_write : GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring line;
  append_argument(line, win32::wide(program));
  for (const std::string& a : args) append_argument(line, win32::wide(a));
  PROCESS_INFORMATION pi{};
  const std::wstring exe = win32::wide(program);
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    const int err = static_cast<int>(GetLastError());
    close_all();
    return failure(err);
  }
  CloseHandle(pi.hThread);
  if (in_read) CloseHandle(in_read);
  if (out_write) CloseHandle(out_write);
  return Process{static_cast<int64_t>(reinterpret_cast<intptr_t>(pi.hProcess)),
                 pipe_input ? file_handle(in_write) : kNoFile,
                 pipe_output ? file_handle(out_read) : kNoFile};
}

// The exit code a killed process gets; no program of this project exits with it.
constexpr UINT kKilledCode = 0xC000013A;

bool process_wait(Process& p, int64_t wait_ms, ProcessEnd& end) {
  HANDLE h = os_handle(p.id);
  if (WaitForSingleObject(h, wait_ms < 0 ? INFINITE : static_cast<DWORD>(wait_ms)) != WAIT_OBJECT_0)
    return false;
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  p.id = -1;
  end = code == kKilledCode ? ProcessEnd{-1, true} : ProcessEnd{static_cast<int>(code), false};
  return true;
}

void process_kill(const Process& p) {
  if (p.id != -1) TerminateProcess(os_handle(p.id), kKilledCode);
}

bool pipe_readable(FileHandle h, int64_t wait_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(os_file(h), nullptr, 0, nullptr, &available, nullptr)) return true;
    if (available > 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    Sleep(1);
  }
}

void set_environment_variable(const std::string& name, const char* value) {
  // Through the C runtime, whose getenv reads its own copy of the environment; it passes the
  // change on to the system's, which started programs inherit. An empty value removes it.
  _putenv_s(name.c_str(), value ? value : "");
}

}  // namespace kv::platform
