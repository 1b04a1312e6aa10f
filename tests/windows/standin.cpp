// Stands in for the programs the organizer starts (Edge, rundll32,
// PowerShell) in the Windows tests. It appends one JSON line to the file
// that VINTOR_STANDIN_LOG names: its own full path, then its arguments as
// the C runtime's rules read them from the command line. It writes
// VINTOR_STANDIN_OUT to standard output and ends with VINTOR_STANDIN_EXIT.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include <nlohmann/json.hpp>

namespace {

std::string narrow(const wchar_t* w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring env(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
  return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

void append(const std::wstring& path, const std::string& line) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  ::WriteFile(h, line.data(), DWORD(line.size()), &wrote, nullptr);
  ::CloseHandle(h);
}

}  // namespace

int main() {
  nlohmann::json record = nlohmann::json::array();
  wchar_t self[MAX_PATH * 4];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  record.push_back(narrow(std::wstring(self, n).c_str()));
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  for (int i = 1; argv && i < argc; ++i) record.push_back(narrow(argv[i]));
  if (argv) ::LocalFree(argv);
  if (std::wstring log = env(L"VINTOR_STANDIN_LOG"); !log.empty()) append(log, record.dump() + "\n");
  if (std::wstring out = env(L"VINTOR_STANDIN_OUT"); !out.empty()) {
    std::string bytes = narrow(out.c_str());
    DWORD wrote = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), DWORD(bytes.size()), &wrote, nullptr);
  }
  std::wstring code = env(L"VINTOR_STANDIN_EXIT");
  return code.empty() ? 0 : _wtoi(code.c_str());
}
