// The Windows programs the organizer starts: the app window (Edge, else the
// default browser through rundll32), the folder dialog (PowerShell) and
// Explorer, the system's own copies each; the hidden attribute; the drive
// roots. Every child gets its arguments under the
// C runtime's quoting rules, so a path always travels as one argument.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/paths.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/shell.h"
#include "platform/windows_internal.h"

namespace vintor::platform {

namespace windows_detail {

std::wstring quoteArg(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++slashes;
      ++i;
    }
    if (i == arg.size()) {
      // Before the closing quote every backslash is doubled.
      out.append(slashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(slashes * 2 + 1, L'\\');
      out.push_back(L'"');
    } else {
      out.append(slashes, L'\\');
      out.push_back(arg[i]);
    }
  }
  out.push_back(L'"');
  return out;
}

std::wstring commandLine(const std::wstring& program, const std::vector<std::wstring>& args) {
  // The program's own name is read up to the next quote, without escapes,
  // and a path holds no quotes: plain quotes always do.
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& a : args) {
    line.push_back(L' ');
    line += quoteArg(a);
  }
  return line;
}

std::wstring systemProgram(std::wstring_view below, SystemFolder in) {
  wchar_t buf[MAX_PATH + 1];
  const UINT n = in == SystemFolder::system ? ::GetSystemDirectoryW(buf, MAX_PATH + 1)
                                            : ::GetSystemWindowsDirectoryW(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return L"";
  std::wstring path(buf, n);
  if (path.back() != L'\\') path.push_back(L'\\');
  path += below;
  const DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) ? path : L"";
}

namespace {

struct Closer {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using Owned = std::unique_ptr<void, Closer>;

// The list of handles a child may inherit; empty when the system cannot
// make one (the handles are then inheritable as usual).
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (size == 0 || !::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list);
      return;
    }
    list_ = list;
  }
  ~HandleList() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

bool run(const std::wstring& exe, const std::vector<std::wstring>& args, const Start& how) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Owned nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr));
  if (nul.get() == INVALID_HANDLE_VALUE) return false;
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (how.out != nullptr) {
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  }
  Owned reader(readEnd), writer(writeEnd);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = writer ? writer.get() : nul.get();
  si.StartupInfo.hStdError = nul.get();
  if (how.hidden) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  // Only these handles reach the child: above all not the listening
  // socket, which a long-lived browser would otherwise keep open.
  std::vector<HANDLE> pass{nul.get()};
  if (writer) pass.push_back(writer.get());
  HandleList list(pass);
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (how.hidden ? CREATE_NO_WINDOW : 0);
  if (list.get()) {
    si.lpAttributeList = list.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  std::wstring line = commandLine(exe, args);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si.StartupInfo,
                        &pi))
    return false;
  Owned process(pi.hProcess), thread(pi.hThread);
  writer.reset();  // the child holds the only write end now: its end is our end of file
  if (how.out != nullptr) {
    how.out->clear();
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(reader.get(), buf, sizeof buf, &got, nullptr) && got > 0) how.out->append(buf, got);
  }
  if (!how.wait && how.out == nullptr) return true;
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  return ::GetExitCodeProcess(process.get(), &code) && code == 0;
}

// A PowerShell single-quoted literal: inside one only the single quotes
// (ASCII and the four typographic ones PowerShell also takes) mean anything,
// and each is doubled, so no text can end the literal.
std::string psLiteral(std::string_view text) {
  static constexpr std::string_view kQuotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  std::string out = "'";
  for (std::size_t i = 0; i < text.size();) {
    bool quote = false;
    for (std::string_view q : kQuotes)
      if (text.substr(i).starts_with(q)) {
        out.append(q).append(q);
        i += q.size();
        quote = true;
        break;
      }
    if (!quote) out += text[i++];
  }
  return out + "'";
}

}  // namespace windows_detail

using namespace windows_detail;

namespace {

bool isFile(const std::string& path) {
  DWORD a = ::GetFileAttributesW(sysPath(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Windows PowerShell, below the System folder.
constexpr const wchar_t* kPowerShell = L"WindowsPowerShell\\v1.0\\powershell.exe";

constexpr const char* kDialogScript =
    "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object System.Windows.Forms.FolderBrowserDialog; "
    "$d.Description = 'Folder with files to sort'; $d.ShowNewFolderButton = $false; $f = New-Object "
    "System.Windows.Forms.Form; $f.TopMost = $true; if ($d.ShowDialog($f) -eq 'OK') { [Console]::OutputEncoding = "
    "[Text.Encoding]::UTF8; $d.SelectedPath }";

}  // namespace

void openWindow(const std::string& url) {
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
    const std::string base = getEnv(var);
    if (base.empty()) continue;
    const std::string edge = winpath::join(base, "Microsoft\\Edge\\Application\\msedge.exe");
    if (isFile(edge) && run(wide(edge), {wide("--app=" + url), L"--window-size=1400,880"}, {})) return;
  }
  if (std::wstring exe = systemProgram(L"rundll32.exe"); !exe.empty())
    run(exe, {L"url.dll,FileProtocolHandler", wide(url)}, {.hidden = true});
}

bool showMessage(const std::string& title, const std::string& text) {
  ::MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  return true;
}

std::string pickFolder() {
  std::wstring exe = systemProgram(kPowerShell);
  if (exe.empty()) return "";
  std::string out;
  if (!run(exe, {L"-NoProfile", L"-STA", L"-Command", wide(kDialogScript)}, {.hidden = true, .out = &out})) return "";
  return std::string(trimSpace(out));
}

SaveChoice pickSaveFile(const std::string& title, const std::string& dir, const std::string& name, std::string& path) {
  std::wstring exe = systemProgram(kPowerShell);
  if (exe.empty()) return SaveChoice::NoDialog;
  const std::string script =
      "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object System.Windows.Forms.SaveFileDialog; "
      "$d.Title = " + psLiteral(title) + "; $d.InitialDirectory = " + psLiteral(dir) + "; $d.FileName = " +
      psLiteral(name) +
      "; $d.Filter = 'CSV files (*.csv)|*.csv|All files (*.*)|*.*'; $d.DefaultExt = 'csv'; $d.AddExtension = $true; "
      "$d.OverwritePrompt = $true; $f = New-Object System.Windows.Forms.Form; $f.TopMost = $true; "
      "if ($d.ShowDialog($f) -eq 'OK') { [Console]::OutputEncoding = [Text.Encoding]::UTF8; $d.FileName }";
  std::string out;
  if (!run(exe, {L"-NoProfile", L"-STA", L"-Command", wide(script)}, {.hidden = true, .out = &out}))
    return SaveChoice::Cancelled;
  path = std::string(trimSpace(out));
  return path.empty() ? SaveChoice::Cancelled : SaveChoice::Chosen;
}

namespace windows_detail {

std::vector<std::string> answeringDrives(DWORD letters, std::function<bool(wchar_t letter)> there,
                                         std::chrono::milliseconds limit) {
  // A thread that has not answered in time ends on its own later, so what it
  // writes to lives as long as the last of them.
  struct Answers {
    std::mutex mu;
    std::condition_variable cv;
    bool found[26] = {};
    int left = 0;
  };
  auto answers = std::make_shared<Answers>();
  auto ask = [answers, there = std::move(there)](int i) {
    const bool is = there(wchar_t(L'A' + i));
    std::lock_guard<std::mutex> l(answers->mu);
    answers->found[i] = is;
    --answers->left;
    answers->cv.notify_all();
  };
  for (int i = 'C' - 'A'; i <= 'Z' - 'A'; ++i) {
    if (!(letters & (DWORD(1) << i))) continue;
    {
      std::lock_guard<std::mutex> l(answers->mu);
      ++answers->left;
    }
    try {
      std::thread(ask, i).detach();
    } catch (const std::system_error&) {
      ask(i);  // no thread to be had: asked here, time limit or not
    }
  }
  std::unique_lock<std::mutex> l(answers->mu);
  answers->cv.wait_for(l, limit, [&] { return answers->left == 0; });
  std::vector<std::string> out;
  for (int i = 'C' - 'A'; i <= 'Z' - 'A'; ++i)
    if (answers->found[i]) out.push_back(std::string(1, char('A' + i)) + ":\\");
  return out;
}

}  // namespace windows_detail

std::vector<std::string> roots() {
  // A mapped drive whose server is gone can take half a minute to say so,
  // and must not hold the list: a second for all of them.
  return answeringDrives(
      ::GetLogicalDrives(),
      [](wchar_t letter) {
        // An empty card reader or a disconnected drive must not bring up the
        // system's "insert a disk" box.
        ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, nullptr);
        const std::wstring root = std::wstring(1, letter) + L":\\";
        WIN32_FILE_ATTRIBUTE_DATA data{};
        return ::GetFileAttributesExW(root.c_str(), GetFileExInfoStandard, &data) != 0;
      },
      std::chrono::seconds(1));
}

void hide(const std::string& path) {
  // What "attrib +h" does, as the system call itself: it reaches a folder past
  // 260 characters, where attrib fails, and starts no program. A failure
  // leaves the folder visible.
  const std::wstring p = sysPath(path);
  const DWORD a = ::GetFileAttributesW(p.c_str());
  if (a != INVALID_FILE_ATTRIBUTES)
    ::SetFileAttributesW(p.c_str(), (a & ~DWORD(FILE_ATTRIBUTE_NORMAL)) | FILE_ATTRIBUTE_HIDDEN);
}

void reveal(const std::string& path) {
  if (std::wstring exe = systemProgram(L"explorer.exe", SystemFolder::windows); !exe.empty()) run(exe, {wide(path)}, {});
}

}  // namespace vintor::platform
