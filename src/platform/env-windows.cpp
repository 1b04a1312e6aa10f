// Environment, the Documents folder and the computer's name on Windows.
#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "platform/env.h"
#include "platform/windows_internal.h"

namespace vintor::platform {

using windows_detail::narrow;
using windows_detail::wide;

std::string getEnv(std::string_view name) {
  const std::wstring n = wide(name);
  std::vector<wchar_t> buf(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD got = ::GetEnvironmentVariableW(n.c_str(), buf.data(), DWORD(buf.size()));
    if (got == 0) return "";
    if (got < buf.size()) return narrow(std::wstring_view(buf.data(), got));
    buf.resize(got);  // the size it needs, terminator included
  }
}

// The roaming per-user folder is what the AppData variable names; where it
// is unset the caller falls back to the working directory, as the settings
// expect.
std::string configBase() { return getEnv("AppData"); }

std::string documentsDir() {
  wchar_t buf[MAX_PATH] = {};
  if (::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, buf) != S_OK) return "";
  return narrow(buf);
}

std::string hostName() {
  // The physical DNS host name: the computer's own name, not a cluster's
  // virtual one, in its true case.
  DWORD n = 0;
  ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
  if (n == 0) return "";
  std::wstring buf(n, L'\0');
  if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &n)) return "";
  buf.resize(n);
  return narrow(buf);
}

}  // namespace vintor::platform
