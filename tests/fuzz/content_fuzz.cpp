// Serving content: the Range, If-Range, If-Match, If-None-Match,
// If-Modified-Since and If-Unmodified-Since parsers, with what every answer
// must hold: a 206 carries exactly the bytes its Content-Range names, a
// multipart answer's parts do the same, a 416 names the size.
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.h"
#include "http/static_content.h"

namespace {

using vintor::fuzz::MemoryExchange;

// "bytes a-b/size" -> a, b, size; false when it is not that shape.
bool parseContentRange(std::string_view v, std::uint64_t& a, std::uint64_t& b, std::uint64_t& size) {
  // The outputs are written only on success. The caller stops the run on false, so it never reads
  // them unset.
  unsigned long long x, y, z;
  int used = 0;
  // sscanf needs a terminated string, which a string_view does not promise, hence the copy.
  std::string s(v);
  // %n is not counted in the result, so 3 means all the numbers were read. It stores how far the
  // match got: "bytes 0-9/300" gives 13, its full length, while a trailing character makes the two
  // differ.
  if (std::sscanf(s.c_str(), "bytes %llu-%llu/%llu%n", &x, &y, &z, &used) != 3 || used != int(s.size())) return false;
  a = x, b = y, size = z;
  return true;
}

void checkPart(std::string_view range, std::string_view bytes, std::string_view content) {
  std::uint64_t a, b, size;
  FUZZ_EXPECT(parseContentRange(range, a, b, size), range);
  FUZZ_EXPECT(size == content.size(), range);
  // Checked before the slice below, so substr starts inside the content and b - a + 1 cannot wrap.
  // Both ends are inclusive: 10-19 is 10 bytes.
  FUZZ_EXPECT(a <= b && b < size, range);
  FUZZ_EXPECT(bytes == content.substr(a, b - a + 1), range);
}

void checkMultipart(const MemoryExchange& ex, std::string_view content) {
  std::string type = ex.answerHeader("Content-Type");
  constexpr std::string_view prefix = "multipart/byteranges; boundary=";
  FUZZ_EXPECT(type.rfind(prefix, 0) == 0, type);
  std::string delim = "--" + type.substr(prefix.size());
  std::string_view body = ex.answer;
  std::size_t parts = 0;
  // At the top of each round `at` stands on the dashes of a delimiter. A body without any
  // delimiter skips the loop and fails the count at the end.
  for (std::size_t at = body.find(delim); at != std::string_view::npos;) {
    std::size_t headEnd = body.find("\r\n\r\n", at);
    // Tested before headEnd is, because no header block follows the closing delimiter.
    if (body.substr(at + delim.size(), 2) == "--") break;  // the closing delimiter
    FUZZ_EXPECT(headEnd != std::string_view::npos, ex.answer);
    std::string_view head = body.substr(at, headEnd - at);
    auto cr = head.find("Content-Range: ");
    FUZZ_EXPECT(cr != std::string_view::npos, head);
    std::string_view range = head.substr(cr + 15);
    // The head stops before the blank line, so a Content-Range in last place has no CRLF after it;
    // find then gives npos and the whole rest is kept.
    range = range.substr(0, range.find("\r\n"));
    std::size_t next = body.find("\r\n" + delim, headEnd + 4);
    FUZZ_EXPECT(next != std::string_view::npos, ex.answer);
    checkPart(range, body.substr(headEnd + 4, next - headEnd - 4), content);
    ++parts;
    at = next + 2;
  }
  FUZZ_EXPECT(parts >= 2, ex.answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  static const char* const kNames[] = {"Range", "If-Range", "If-Match", "If-None-Match", "If-Modified-Since",
                                       "If-Unmodified-Since"};
  static const char* const kMethods[] = {"GET", "HEAD", "POST", "PUT"};
  std::string method = kMethods[in.ConsumeIntegralInRange<int>(0, 3)];
  std::string content(in.ConsumeIntegralInRange<std::size_t>(0, 300), 'x');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = char('a' + i % 26);
  // The remainder keeps its sign, so times before 1970 are tried too.
  std::int64_t modified = in.ConsumeIntegral<std::int64_t>() % 4000000000;
  bool tagged = in.ConsumeBool();
  std::vector<std::pair<std::string, std::string>> headers;
  while (in.remaining_bytes() > 0 && headers.size() < 8) {
    std::string name = kNames[in.ConsumeIntegralInRange<int>(0, 5)];
    headers.emplace_back(std::move(name), in.ConsumeRandomLengthString(200));
  }

  MemoryExchange ex(method, "/f", headers);
  if (tagged) ex.setHeader("ETag", "\"abc\"");
  vintor::http::serveContent(ex, vintor::http::memoryContent(content), "text/plain", modified);

  FUZZ_EXPECT(ex.answered(), method);
  // The exchange keeps no body for HEAD, so comparing bytes with the headers would fail.
  if (method == "HEAD") return 0;
  switch (ex.status) {
    case 200:
      FUZZ_EXPECT(ex.answer == content, ex.answer);
      break;
    case 206:
      if (ex.answerHeader("Content-Type").rfind("multipart/", 0) == 0) {
        checkMultipart(ex, content);
      } else {
        checkPart(ex.answerHeader("Content-Range"), ex.answer, content);
      }
      FUZZ_EXPECT(ex.declared && *ex.declared == ex.answer.size(), ex.answer);
      break;
    case 304:
    case 412:
      break;
    case 416: {
      std::string cr = ex.answerHeader("Content-Range");
      FUZZ_EXPECT(cr.empty() || cr == "bytes */" + std::to_string(content.size()), cr);
      break;
    }
    default:
      vintor::fuzz::fail("unexpected status", std::to_string(ex.status));
  }
  return 0;
}
