// Pieces shared by the Windows files of the OS layer, and reachable from the
// Windows tests: UTF-8 <-> UTF-16 at the system calls, error texts, the
// command-line quoting and the child processes.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vintor::platform::windows_detail {

// UTF-8 inside the program, UTF-16 at every system call. Invalid UTF-8 comes
// through as U+FFFD rather than being dropped.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// Cloud-file placeholders (files on demand of a sync client, any of the
// IO_REPARSE_TAG_CLOUD_n tags) are reparse points that stand for the file or
// folder itself; every other reparse point (symbolic link, junction, mount
// point) leads somewhere else.
inline bool isCloudPlaceholder(DWORD tag) {
  return (tag & ~DWORD(IO_REPARSE_TAG_CLOUD_MASK)) == DWORD(IO_REPARSE_TAG_CLOUD);
}

// The form of a path that every file system call is given: an absolute path
// cleaned and in its long form (C:\x -> \\?\C:\x, \\server\share\x ->
// \\?\UNC\server\share\x), which is not cut at 260 characters and names
// exactly the entry it spells (a name ending in a dot or a space included).
// A path already in a long or device form, and a relative one, go as given.
std::wstring sysPath(std::string_view utf8);

// The system's own text for an error code, in UTF-8, without a trailing line break.
std::string errText(DWORD code);
// The failure for an error code, worded by the system.
inline Error sysError(DWORD code) { return Error::of(errText(code)); }

// One argument as the C runtime's command-line parser (CommandLineToArgvW)
// reads it back: quoted when it holds a space, a tab or a quote or is empty;
// backslashes doubled only where they come before a quote.
std::wstring quoteArg(std::wstring_view arg);
// The program and its arguments as one command line.
std::wstring commandLine(const std::wstring& program, const std::vector<std::wstring>& args);

// The full path of a program that comes with Windows: `below` the System
// folder (GetSystemDirectoryW), or below the Windows folder where Explorer
// lives; "" when it is not there. Never looked up on PATH or in the current
// folder, so a program of the same name put earlier on PATH, or beside the
// user's documents, never runs in its place.
enum class SystemFolder { system, windows };
std::wstring systemProgram(std::wstring_view below, SystemFolder in = SystemFolder::system);

struct Start {
  bool hidden = false;    // show-window setting at hidden, and CREATE_NO_WINDOW
  bool wait = false;      // wait for the end
  std::string* out = nullptr;  // when set (implies wait): everything written to standard output
};
// Starts `exe` (a full path) with the arguments. Standard input and error are
// the null device; no handle of ours but the output pipe is inherited. True
// when it started and, when waited for, ended with exit status 0.
bool run(const std::wstring& exe, const std::vector<std::wstring>& args, const Start& how);
// The text as a PowerShell single-quoted literal, which no text can end early.
std::string psLiteral(std::string_view text);

// The drive roots ("C:\\" ... "Z:\\", in order) among `letters` (bit 0 is
// A:, as GetLogicalDrives gives them; A: and B: are never asked) for which
// `there` answers true within `limit`. Each letter is asked on a thread of its
// own and what has not answered in time is left out; `there` must therefore
// keep nothing of the caller's that ends with this call.
std::vector<std::string> answeringDrives(DWORD letters, std::function<bool(wchar_t letter)> there,
                                         std::chrono::milliseconds limit);

}  // namespace vintor::platform::windows_detail
