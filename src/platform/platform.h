// The one narrow interface to the operating system. Everything above this
// folder is portable C++20; texts at this interface are UTF-8 std::string.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vintor::platform {

// ---- environment -------------------------------------------------------
// Value of an environment variable; empty when unset.
std::string getEnv(std::string_view name);
// Base of the per-user configuration folder ($XDG_CONFIG_HOME, else ~/.config;
// %AppData% on Windows). Empty when it cannot be determined.
std::string configBase();
// The computer's host name; empty when it cannot be read.
std::string hostName();

// ---- paths and files ---------------------------------------------------
// UTF-8 text <-> std::filesystem::path without code-page surprises.
std::filesystem::path fsPath(std::string_view utf8);
std::string utf8(const std::filesystem::path& p);
// Lexical path rules of this platform (POSIX here, Windows in the Windows build).
std::string cleanPath(std::string_view p);
std::string joinPath(std::string_view dir, std::string_view name);
std::string parentPath(std::string_view p);  // "" for a root
// Creates the folder and any missing parents with owner-only access (0700).
// Returns an empty text on success, else the system's error text.
std::string makeDirs(std::string_view path);
// True only when the query for the path reports exactly "does not exist";
// every other outcome (it exists, access denied, ...) counts as taken.
bool absent(std::string_view path);
// Renames within a volume and never replaces an existing target, even if one
// appears between the caller's check and the rename. "" on success, else the error text.
std::string renameNoReplace(std::string_view from, std::string_view to);
// Writes the bytes to a new or emptied file readable by the owner only (0600),
// flushed to disk. "" on success, else the system's error text.
std::string writePrivateFile(std::string_view path, std::string_view bytes);
// Renames, replacing the target if it exists (the last step of an atomic save).
std::string replaceFile(std::string_view from, std::string_view to);
// Reads a whole file; false when it cannot be read.
bool readFile(std::string_view path, std::string& out);
// Sends the process's standard error (the log) to this file, created 0600 and
// emptied. False when the file cannot be opened; the log then stays where it was.
bool redirectLog(std::string_view path);

// ---- open files and sockets ---------------------------------------------
// A regular file open for reading at any offset, from several threads at
// once; closed when the object goes.
class ReadFile {
 public:
  // Opens a regular file without waiting on it (a pipe or device in the
  // file's place is refused, never waited on). Null when that fails.
  static std::unique_ptr<ReadFile> open(std::string_view path);
  ~ReadFile();
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;

  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads up to n bytes at offset into buf; the bytes read, 0 at the end or
  // on a failure.
  std::size_t readAt(std::uint64_t offset, char* buf, std::size_t n) const;
  std::intptr_t handle() const { return handle_; }

 private:
  ReadFile(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}
  std::intptr_t handle_;
  std::uint64_t size_;
};

// The native handle of a connected stream socket.
using SocketHandle = std::intptr_t;

// Sends length bytes of the file from offset to the socket, handing the file
// to the system so that the bytes do not pass through our memory; waits
// while the socket is full, with no time limit. Returns the bytes sent:
// fewer than length when the file ended early or the socket failed.
std::uint64_t sendFile(SocketHandle socket, const ReadFile& file, std::uint64_t offset, std::uint64_t length);

// ---- cryptography ------------------------------------------------------
// Fills buf from the operating system's cryptographic random source.
bool randomBytes(void* buf, std::size_t n);
// SHA-1 of the bytes: 20 raw bytes.
std::string sha1(std::string_view bytes);
// Per-user protection of a secret at rest (DPAPI on Windows; AES-256-GCM under
// a per-user key file on Linux). protect gives opaque bytes or "" with err set.
bool protect(std::string_view plain, std::string& blob, std::string& err);
// False when the bytes were not protected by this user on this computer.
bool unprotect(std::string_view blob, std::string& plain);

// ---- shell ---------------------------------------------------------------
// Opens the app window on the address; never waits, never reports.
void openWindow(const std::string& url);
// Shows the folder dialog; the chosen folder, or "" when cancelled or absent.
std::string pickFolder();
// The roots the folder browser starts from, in order.
std::vector<std::string> roots();
// Marks a folder hidden (nothing to do where a leading "." hides it).
void hide(const std::string& path);
// Opens the folder in the file manager; never waits, never reports.
void reveal(const std::string& path);

}  // namespace vintor::platform
