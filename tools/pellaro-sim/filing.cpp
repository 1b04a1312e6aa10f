// Names in the place and the bin: which are usable, and free names that
// never overwrite a file already there.
#include "simulator.h"

namespace vintor::sim {

namespace fs = std::filesystem;

bool safeSegment(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char ch : s)
    if (ch == '/' || ch == '\\' || ch == '\0') return false;
  return true;
}

fs::path freePath(const fs::path& dir, std::string_view name) {
  fs::path first = dir / std::string(name);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(first, ec))) return first;
  // "bill.pdf" -> "bill (2).pdf"; a leading dot does not start an extension.
  auto dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  std::string stem(name.substr(0, dot)), ext(name.substr(dot));
  for (int n = 2;; ++n) {
    fs::path p = dir / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
  }
}

std::string percentDecode(std::string_view s) {
  auto val = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = val(s[i + 1]), lo = val(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace vintor::sim
