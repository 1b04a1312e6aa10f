// The preview route: the bytes of one item for the review screen's pane,
// from the local file in place or streamed from the service.
#include <algorithm>
#include <cctype>
#include <memory>

#include "files/files.h"
#include "http/static_content.h"
#include "platform/file.h"
#include "web/routes.h"

namespace vintor::web {

namespace {

constexpr const char* kOctetStream = "application/octet-stream";
constexpr std::size_t kPiece = 64 * 1024;

void notFound(http::Exchange& ex) { http::plainError(ex, 404, kNotFound); }

// Set on every answer that carries content: the bytes come from clients'
// documents and must never run as a page of ours.
void contentHeaders(http::Exchange& ex, std::string_view type) {
  ex.setHeader("Content-Type", type);
  ex.setHeader("Content-Security-Policy", "sandbox");
  ex.setHeader("X-Content-Type-Options", "nosniff");
}

std::optional<std::uint64_t> declaredLength(std::string_view v) {
  if (v.empty() || v.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

void streamReceived(App& app, const Item& it, http::Exchange& ex) {
  std::unique_ptr<Response> r = app.openReceived(it);
  if (!r) return notFound(ex);
  std::string type = r->header("Content-Type");
  contentHeaders(ex, safePreview(type) ? type : kOctetStream);
  auto length = declaredLength(r->header("Content-Length"));
  if (ex.sendHead(200, length)) {
    auto buf = std::make_unique<char[]>(kPiece);
    // A break on either side ends the answer; the server closes a
    // connection whose answer fell short of its length.
    while (std::size_t n = r->read(buf.get(), kPiece))
      if (!ex.write(buf.get(), n)) break;
  }
  r->close();
}

}  // namespace

bool safePreview(std::string_view mediaType) {
  auto cut = mediaType.find(';');
  if (cut != std::string_view::npos) mediaType = mediaType.substr(0, cut);
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!mediaType.empty() && space(mediaType.front())) mediaType.remove_prefix(1);
  while (!mediaType.empty() && space(mediaType.back())) mediaType.remove_suffix(1);
  std::string lower(mediaType);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::string_view kPreview[] = {"image/gif", "image/png", "image/jpeg",
                                                  "image/webp", "application/pdf"};
  return std::find(std::begin(kPreview), std::end(kPreview), lower) != std::end(kPreview);
}

void fileRoute(App& app, http::Exchange& ex) {
  std::shared_ptr<Item> it = app.findItem(ex.query("id"));
  if (!it) return notFound(ex);
  ex.setHeader("Cache-Control", "private, max-age=300");
  ex.setHeader("Content-Disposition", "inline");

  // Only identity fields are read from here on: they never change.
  if (!it->receivedID.empty()) return streamReceived(app, *it, ex);
  std::unique_ptr<platform::ReadFile> f;
  if (platform::ReadFile::open(it->path, f).failed()) return notFound(ex);
  const char* known = typeOf(extOf(it->name));
  const std::string type = known && safePreview(known) ? known : kOctetStream;
  contentHeaders(ex, type);
  // Served from the open file in place; it closes when the answer is done.
  const http::Content content = http::fileContent(std::move(f));
  http::serveContent(ex, content, type, it->mod);
}

}  // namespace vintor::web
