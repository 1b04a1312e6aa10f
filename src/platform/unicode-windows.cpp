// UTF-8 <-> UTF-16 for the Windows system calls, and the system's error texts.
#include <climits>

#include "base/paths.h"
#include "platform/windows_internal.h"

namespace vintor::platform::windows_detail {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > std::size_t(INT_MAX)) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(std::size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view w) {
  if (w.empty() || w.size() > std::size_t(INT_MAX)) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(std::size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring sysPath(std::string_view utf8) {
  const bool verbatim = utf8.size() >= 4 && (utf8[0] == '\\' || utf8[0] == '/') &&
                        (utf8[1] == '\\' || utf8[1] == '/') && (utf8[2] == '?' || utf8[2] == '.') &&
                        (utf8[3] == '\\' || utf8[3] == '/');
  if (utf8.empty() || verbatim) return wide(utf8);
  // The long form is taken as it is spelled, so the cleaning that the system
  // would do ("/", "..", repeated separators) is done here first.
  const std::string p = winpath::clean(utf8);
  if (p.size() >= 3 && p[1] == ':' && p[2] == '\\') return L"\\\\?\\" + wide(p);
  if (p.size() >= 3 && p[0] == '\\' && p[1] == '\\') return L"\\\\?\\UNC\\" + wide(std::string_view(p).substr(2));
  return wide(utf8);
}

std::string errText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0)  // no English text installed: the user's language
    n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n ? std::wstring(buf, n) : std::wstring();
  if (buf) ::LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  if (text.empty()) return "system error " + std::to_string(code);
  return narrow(text);
}

}  // namespace vintor::platform::windows_detail
