// Lexical path rules. No file-system access: a path is cleaned, joined or cut
// as text, so the same answers come out whatever is on the disk.
#include "base/paths.h"

#include <utility>
#include <vector>

namespace vintor {

namespace {

// The shared core of both rule sets: `rest` is the part after any volume
// name, with `sep` as its only separator.
//   - repeated separators and "." elements go;
//   - ".." takes the element before it; at a root it stays at the root;
//     in a relative path with nothing left to take it is kept;
//   - the result never ends in a separator unless it is the root itself;
//   - an empty relative result is ".".
std::string cleanRest(std::string_view rest, char sep) {
  const bool rooted = !rest.empty() && rest.front() == sep;
  std::vector<std::string_view> kept;
  std::size_t at = 0;
  while (at <= rest.size()) {
    std::size_t end = rest.find(sep, at);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view elem = rest.substr(at, end - at);
    at = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(elem);
      }
      continue;
    }
    kept.push_back(elem);
  }
  std::string out;
  if (rooted) out.push_back(sep);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back(sep);
    out.append(kept[i]);
  }
  if (out.empty()) out = ".";
  return out;
}

// Joins two elements with one separator, skipping empty ones, then cleans.
template <class Clean>
std::string joinWith(std::string_view dir, std::string_view name, char sep, Clean clean) {
  if (dir.empty() && name.empty()) return "";
  if (dir.empty()) return clean(name);
  if (name.empty()) return clean(dir);
  std::string both(dir);
  both.push_back(sep);
  both.append(name);
  return clean(both);
}

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "C:" for a path that starts with a drive letter and a colon, else "".
std::string_view driveOf(std::string_view p) {
  if (p.size() >= 2 && isDriveLetter(p[0]) && p[1] == ':') return p.substr(0, 2);
  return {};
}

// The start of a Windows path (slashes already made backslashes) that no
// ".." can climb out of, and how the part after it is put back.
struct WinRoot {
  enum Kind {
    kNone,    // relative, or below the current drive's root: "Docs", "\Docs"
    kDrive,   // "C:", followed by "\..." or by a drive-relative rest
    kVolume,  // "\\?\C:", "\\?\Volume{...}": always followed by "\"
    kShare,   // "\\server\share", "\\?\UNC\server\share": no "\" of its own
  };
  Kind kind = kNone;
  std::string text;       // the root as written back: separators made single
  std::string_view rest;  // what follows it
};

// The next element of `p` from `at` on, skipping separators before it.
std::string_view nextElem(std::string_view p, std::size_t& at) {
  while (at < p.size() && p[at] == '\\') ++at;
  const std::size_t start = at;
  while (at < p.size() && p[at] != '\\') ++at;
  return p.substr(start, at - start);
}

bool isDotName(std::string_view e) { return e == "." || e == ".."; }

// The server and share after "\\" or "\\?\UNC\" at `at`. A share of "." or
// ".." is no share: the root is the server alone and the element stays in
// the rest, where it cannot climb above the server.
WinRoot shareRoot(std::string_view p, std::size_t at, std::string prefix) {
  WinRoot r;
  r.kind = WinRoot::kShare;
  r.text = std::move(prefix);
  std::size_t after = at;
  const std::string_view server = nextElem(p, after);
  r.text.append(server);
  at = after;
  const std::string_view share = nextElem(p, after);
  if (!share.empty() && !isDotName(share) && !server.empty()) {
    r.text.push_back('\\');
    r.text.append(share);
    at = after;
  }
  r.rest = p.substr(at);
  return r;
}

WinRoot winRoot(std::string_view p) {
  WinRoot r;
  if (p.substr(0, 4) == "\\\\?\\") {
    // Long-path form: "\\?\UNC\server\share" or "\\?\<volume>".
    std::size_t at = 4;
    const std::string_view first = nextElem(p, at);
    if (first.size() == 3 && (first[0] == 'U' || first[0] == 'u') && (first[1] == 'N' || first[1] == 'n') &&
        (first[2] == 'C' || first[2] == 'c'))
      return shareRoot(p, at, "\\\\?\\" + std::string(first) + "\\");
    r.kind = WinRoot::kVolume;
    r.text = "\\\\?\\" + std::string(first);
    r.rest = p.substr(at);
    return r;
  }
  if (p.size() >= 3 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\') return shareRoot(p, 2, "\\\\");
  const std::string_view drive = driveOf(p);
  if (!drive.empty()) {
    r.kind = WinRoot::kDrive;
    r.text = std::string(drive);
  }
  r.rest = p.substr(drive.size());
  return r;
}

// The root and a rest cleaned below it.
std::string assemble(const WinRoot& root, std::string_view rest) {
  switch (root.kind) {
    case WinRoot::kNone:
    case WinRoot::kDrive:
      // "C:" on its own names the current folder of that drive, as "." does.
      return root.text + cleanRest(rest, '\\');
    case WinRoot::kVolume:
      return root.text + cleanRest("\\" + std::string(rest), '\\');
    case WinRoot::kShare: {
      std::string below = cleanRest("\\" + std::string(rest), '\\');
      return below == "\\" ? root.text : root.text + below;
    }
  }
  return root.text;
}

std::string slashed(std::string_view p) {
  std::string s(p);
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

}  // namespace

namespace winpath {

std::string clean(std::string_view p) {
  const std::string all = slashed(p);
  const WinRoot root = winRoot(all);
  return assemble(root, root.rest);
}

std::string join(std::string_view dir, std::string_view name) {
  return joinWith(dir, name, '\\', [](std::string_view s) { return clean(s); });
}

std::string parent(std::string_view p) {
  const std::string cleaned = clean(p);
  const WinRoot root = winRoot(cleaned);
  const std::size_t cut = root.rest.rfind('\\');
  // Everything up to and including the last separator, cleaned again, so
  // C:\Users gives C:\ and \\server\share\Clients gives \\server\share.
  std::string up = assemble(root, cut == std::string_view::npos ? std::string_view{} : root.rest.substr(0, cut + 1));
  return up == cleaned ? "" : up;
}

std::size_t rootLength(std::string_view p) {
  const std::string all = slashed(p);
  const WinRoot root = winRoot(all);
  return all.size() - root.rest.size() + (!root.rest.empty() && root.rest.front() == '\\' ? 1 : 0);
}

}  // namespace winpath

namespace posixpath {

std::string clean(std::string_view p) { return cleanRest(p, '/'); }

std::string join(std::string_view dir, std::string_view name) {
  return joinWith(dir, name, '/', [](std::string_view s) { return clean(s); });
}

std::string parent(std::string_view p) {
  const std::string cleaned = clean(p);
  const std::size_t cut = cleaned.rfind('/');
  std::string up = cleanRest(cut == std::string::npos ? std::string_view{} : std::string_view(cleaned).substr(0, cut + 1), '/');
  return up == cleaned ? "" : up;
}

}  // namespace posixpath

namespace winpath {

namespace {

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool equalsUpper(std::string_view s, std::string_view upper) {
  if (s.size() != upper.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (asciiUpper(s[i]) != upper[i]) return false;
  return true;
}

bool isDeviceName(std::string_view base) {
  for (std::string_view d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (equalsUpper(base, d)) return true;
  if (base.size() < 4) return false;
  std::string_view head = base.substr(0, 3), digit = base.substr(3);
  if (!equalsUpper(head, "COM") && !equalsUpper(head, "LPT")) return false;
  // A digit, or the superscripts one to three that the system takes as digits.
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

bool addressable(std::string_view name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  // "con.tar.gz" and "NUL .txt" are the device too: the name up to its first
  // dot, spaces before that dot dropped.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return !isDeviceName(base);
}

}  // namespace winpath

}  // namespace vintor
