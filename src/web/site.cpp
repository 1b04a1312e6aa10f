// The request guard: the user at the other end, host and origin, the page
// with the access key written in, the built-in interface files and the
// access key.
#include "web/site.h"

#include <array>
#include <stdexcept>

#include "base/text.h"
#include "http/static_content.h"
#include "platform/crypto.h"
#include "web/routes.h"
#include "web/ui_files.h"

namespace vintor::web {

namespace {

constexpr std::string_view kForbidden = "forbidden";
constexpr std::string_view kKeyPlaceholder = "{{KEY}}";
constexpr std::string_view kPagePolicy =
    "default-src 'self'; img-src 'self' blob: data:; frame-src 'self'; object-src 'self'; "
    "style-src 'self' 'unsafe-inline'";

constexpr std::array<std::string_view, 2> kHosts = {"127.0.0.1:47322", "localhost:47322"};
constexpr std::array<std::string_view, 2> kOrigins = {"http://127.0.0.1:47322",
                                                      "http://localhost:47322"};

struct Type {
  std::string_view ext, type;
};
// nosniff is on every answer, so a script or style sheet only runs when it
// comes with its proper type.
constexpr Type kTypes[] = {
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".html", "text/html; charset=utf-8"},
};

std::string_view typeByExtension(std::string_view name) {
  for (const auto& t : kTypes)
    if (name.ends_with(t.ext)) return t.type;
  return "application/octet-stream";
}

template <std::size_t N>
bool oneOf(std::string_view v, const std::array<std::string_view, N>& list) {
  for (auto x : list)
    if (v == x) return true;
  return false;
}

std::string freshKey() {
  unsigned char bytes[16];
  // A predictable key would open the API to any local page, so there is no
  // fallback when the random source fails.
  if (Error e = platform::randomBytes(bytes, sizeof bytes); e.failed())
    throw std::runtime_error("the random source of the system cannot be read: " + e.msg);
  return hexLower(bytes, sizeof bytes);
}

bool keyGiven(const http::Exchange& ex, const std::string& key) {
  if (ex.header("X-Key") == key) return true;
  return ex.query("k") == key;
}

void servePage(http::Exchange& ex, const std::string& key) {
  const EmbeddedFile* f = findUI("index.html");
  if (!f) return http::plainError(ex, 404, kNotFound);
  std::string page(f->bytes());
  if (auto at = page.find(kKeyPlaceholder); at != std::string::npos)
    page.replace(at, kKeyPlaceholder.size(), key);
  ex.setHeader("Content-Type", "text/html; charset=utf-8");
  ex.setHeader("Cache-Control", "no-store");
  ex.setHeader("Content-Security-Policy", kPagePolicy);
  ex.send(200, page);
}

// Only names in the built-in table can be served, so ".." and the like
// never reach outside the interface files.
void serveUI(http::Exchange& ex, std::string_view name) {
  const EmbeddedFile* f = findUI(name);
  if (!f) return http::plainError(ex, 404, kNotFound);
  if (f->gzip) {
    // Kept only compressed to keep the program small; every browser takes it so.
    ex.setHeader("Vary", "Accept-Encoding");
    if (!http::acceptsEncoding(ex.header("Accept-Encoding"), "gzip"))
      return http::plainError(ex, 406, "This file is only sent gzip-compressed.");
    ex.setHeader("Content-Encoding", "gzip");
  }
  http::serveContent(ex, http::memoryContent(f->bytes()), typeByExtension(name), std::nullopt);
}

// The one answer for another user's processes: the page would hand them the
// key, and the key everything of ours.
void serveOtherUser(http::Exchange& ex) {
  std::string page =
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Vintor Folder Organizer</title>\n</head>\n<body>\n<h1>Vintor Folder Organizer</h1>\n<p>";
  page += kOtherUserMessage;
  page += "</p>\n</body>\n</html>\n";
  ex.setHeader("Content-Type", "text/html; charset=utf-8");
  ex.setHeader("Cache-Control", "no-store");
  ex.setHeader("Content-Security-Policy", "default-src 'none'");
  ex.setHeader("X-Frame-Options", "SAMEORIGIN");
  ex.setHeader("X-Content-Type-Options", "nosniff");
  ex.send(403, page);
}

}  // namespace

const std::string_view kOtherUserMessage =
    "The organizer is running for another user on this computer. It serves one user at a time: "
    "it opens here once it no longer runs for them.";

Site::Site(std::shared_ptr<App> app) : app_(std::move(app)), key_(freshKey()) {}

bool okHost(const http::Exchange& ex) {
  if (!oneOf(ex.header("Host"), kHosts)) return false;
  std::string origin = ex.header("Origin");
  return origin.empty() || oneOf(origin, kOrigins);
}

void Site::serve(http::Exchange& ex) {
  if (ex.fromOtherUser()) return serveOtherUser(ex);
  if (!okHost(ex)) return http::plainError(ex, 403, kForbidden);
  // Set first, so that every later answer, refusals included, carries them.
  ex.setHeader("X-Frame-Options", "SAMEORIGIN");
  ex.setHeader("X-Content-Type-Options", "nosniff");

  const std::string& path = ex.path();
  if (path == "/" || path == "/index.html") return servePage(ex, key_);
  if (path.starts_with("/ui/")) return serveUI(ex, std::string_view(path).substr(4));
  if (!keyGiven(ex, key_)) return http::plainError(ex, 403, kForbidden);
  if (Route route = findRoute(path, ex.method())) return route(*app_, ex);
  http::plainError(ex, 404, kNotFound);
}

}  // namespace vintor::web
