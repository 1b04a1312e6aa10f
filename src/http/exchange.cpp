// What an Exchange does unless its connection knows better.
#include <algorithm>
#include <memory>

#include "http/server.h"
#include "platform/file.h"

namespace vintor::http {

namespace {
constexpr std::size_t kPiece = 64 * 1024;
}  // namespace

bool Exchange::writeFile(const platform::ReadFile& file, std::uint64_t offset, std::uint64_t length) {
  auto buf = std::make_unique<char[]>(kPiece);
  while (length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kPiece));
    std::size_t got = 0;
    if (file.readAt(offset, buf.get(), want, got).failed() || got == 0) return false;  // the file failed or shrank
    if (!write(buf.get(), got)) return false;
    offset += got;
    length -= got;
  }
  return true;
}

}  // namespace vintor::http
