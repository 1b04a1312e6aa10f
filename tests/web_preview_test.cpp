// The preview route /file: local files in place, received files streamed
// from the service, and the media types that may reach the browser.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "http/server.h"
#include "service/encode.h"
#include "support/app_harness.h"
#include "support/sim.h"
#include "web/routes.h"

namespace vintor {
namespace {

using nlohmann::json;
using test::AppHarness;
using test::Sim;
using test::TempDir;
namespace fs = std::filesystem;

// Given to the items as their time, while the files themselves are written when the test runs. The
// dates expected below therefore come from the item and not from the disk.
constexpr std::int64_t kMod = 1700000000;
constexpr const char* kNotFound = "404 page not found\n";

// Fills the text so that shifted or mixed-up pieces show. i * 7 alone would repeat every 256
// bytes; adding i / 251 makes the blocks differ. Byte 0 is 0, but byte 256 is (1792 + 1) & 0xff =
// 1.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

// The stream is a temporary, so the file is flushed and closed at the end of the statement, before
// a request can read it.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(fs::u8path(path), std::ios::binary) << bytes;
}

// Builds an item as if a scan had found the file, without looking at the disk, so the path may
// name something that is not there.
std::shared_ptr<Item> localItem(const std::string& id, const std::string& path) {
  auto it = std::make_shared<Item>();
  it->id = id;
  it->path = path;
  it->name = fs::path(path).filename().string();
  it->mod = kMod;
  return it;
}

// The app's id is the service's id with "r" in front: "p1" is requested as /file?id=rp1 but
// fetched from the service as p1. There is no path, because the file is not on this machine.
std::shared_ptr<Item> receivedItem(const std::string& rid, const std::string& name) {
  auto it = std::make_shared<Item>();
  it->id = "r" + rid;
  it->receivedID = rid;
  it->name = name;
  return it;
}

// Holds for local and received files, whole or in part. The sandbox policy keeps scripts in the
// content from running when the browser shows it as a document.
void expectContentHeaders(const test::Reply& r) {
  EXPECT_EQ(r.header("content-security-policy"), "sandbox");
  EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(r.header("cache-control"), "private, max-age=300");
  EXPECT_EQ(r.header("content-disposition"), "inline");
}

// Built anew for each test, so one that renames or deletes a file does not disturb the others. The
// items are set directly and no scan is involved.
struct LocalPreview : ::testing::Test {
  AppHarness h;
  TempDir dir;
  // The tests use these sizes: the 1000 bytes of the PDF are the total in the expected
  // Content-Range.
  std::string png = pattern(5000), pdf = pattern(1000);
  void SetUp() override {
    writeBytes(dir / "Scan 1.png", png);
    writeBytes(dir / "doc.pdf", pdf);
    writeBytes(dir / "letter.docx", "PK docx");
    writeBytes(dir / "notes.TXT", "text");
    h.setItems({localItem("a000000000000001", dir / "Scan 1.png"),
                 localItem("a000000000000002", dir / "doc.pdf"),
                 localItem("a000000000000003", dir / "letter.docx"),
                 localItem("a000000000000004", dir / "notes.TXT")});
  }
};

TEST_F(LocalPreview, WholeFileWithTypeAndHeaders) {
  // The last two are not preview types, so they go out as plain bytes without naming their real
  // type.
  const std::pair<const char*, const char*> cases[] = {
      {"a000000000000001", "image/png"},
      {"a000000000000002", "application/pdf"},
      {"a000000000000003", "application/octet-stream"},
      {"a000000000000004", "application/octet-stream"},
  };
  for (const auto& [id, type] : cases) {
    SCOPED_TRACE(id);
    auto r = h.get(std::string("/file?id=") + id);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), type);
    expectContentHeaders(r);
    EXPECT_EQ(r.header("last-modified"), http::httpDate(kMod));
  }
  auto r = h.get("/file?id=a000000000000001");
  EXPECT_EQ(r.body, png);
  EXPECT_EQ(r.header("content-length"), std::to_string(png.size()));
}

TEST_F(LocalPreview, KeyInTheQueryAsTheFrameSendsIt) {
  // No X-Key header is given here, so access depends on the k in the query alone.
  auto r = test::request(h.port, "GET", "/file?id=a000000000000002&k=" + h.key());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, pdf);
}

TEST_F(LocalPreview, RangeAndConditionalRequests) {
  auto r = h.get("/file?id=a000000000000002", {{"Range", "bytes=0-99"}});
  ASSERT_EQ(r.status, 206);
  EXPECT_EQ(r.body, pdf.substr(0, 100));
  EXPECT_EQ(r.header("content-range"), "bytes 0-99/1000");
  expectContentHeaders(r);

  // An open end means up to the last byte, here the 100 bytes from 900 to 999.
  r = h.get("/file?id=a000000000000002", {{"Range", "bytes=900-"}});
  ASSERT_EQ(r.status, 206);
  EXPECT_EQ(r.body, pdf.substr(900));

  // The same second already counts as unchanged, and so does a later date. A date one second
  // before the item's time must bring the whole file again.
  r = h.get("/file?id=a000000000000002", {{"If-Modified-Since", http::httpDate(kMod)}});
  EXPECT_EQ(r.status, 304);
  EXPECT_EQ(r.body, "");
  r = h.get("/file?id=a000000000000002", {{"If-Modified-Since", http::httpDate(kMod + 3600)}});
  EXPECT_EQ(r.status, 304);
  r = h.get("/file?id=a000000000000002", {{"If-Modified-Since", http::httpDate(kMod - 1)}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, pdf);
}

TEST_F(LocalPreview, NotFound) {
  fs::rename(dir / "doc.pdf", dir / "moved.pdf");  // moved away after the scan
  // The last id still belongs to an item; what is missing is its file. The others match no item.
  const char* targets[] = {
      "/file",
      "/file?id=",
      "/file?id=ffffffffffffffff",
      "/file?id=A000000000000001",  // ids are compared with their case
      "/file?id=a000000000000002",
  };
  for (const char* t : targets) {
    auto r = h.get(t);
    EXPECT_EQ(r.status, 404) << t;
    EXPECT_EQ(r.body, kNotFound) << t;
  }
  // The caching headers are set before the file is looked for.
  auto r = h.get("/file?id=a000000000000002");
  EXPECT_EQ(r.header("cache-control"), "private, max-age=300");

  // A folder in the file's place is not content either.
  fs::remove(dir / "Scan 1.png");
  fs::create_directory(dir / "Scan 1.png");
  EXPECT_EQ(h.get("/file?id=a000000000000001").status, 404);
}

TEST_F(LocalPreview, LargeFileWholeAndInRanges) {
  // 9 << 20 is 9,437,184 bytes.
  const std::string big = pattern(9 << 20);  // more than the sockets hold at once
  writeBytes(dir / "big.pdf", big);
  h.setItems({localItem("a000000000000009", dir / "big.pdf")});
  auto r = h.get("/file?id=a000000000000009");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-length"), std::to_string(big.size()));
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts of several megabytes on
  // a mismatch.
  EXPECT_TRUE(r.body == big);

  // Starts 1 MiB into the file, so the expected range is 1048576-9437183 of 9437184: the last
  // position is the size less one.
  r = h.get("/file?id=a000000000000009", {{"Range", "bytes=1048576-"}});
  ASSERT_EQ(r.status, 206);
  EXPECT_EQ(r.header("content-range"),
            "bytes 1048576-" + std::to_string(big.size() - 1) + "/" + std::to_string(big.size()));
  EXPECT_TRUE(r.body == big.substr(1048576));
  expectContentHeaders(r);

  // Asks for the first five and the last five bytes. Two ranges come back as one multipart body
  // with lines between the pieces, so the pieces are searched for instead of comparing the whole.
  r = h.get("/file?id=a000000000000009", {{"Range", "bytes=0-4,-5"}});
  ASSERT_EQ(r.status, 206);
  EXPECT_NE(r.body.find(big.substr(0, 5)), std::string::npos);
  EXPECT_NE(r.body.find(big.substr(big.size() - 5)), std::string::npos);
}

TEST_F(LocalPreview, LastItemWithTheIdWins) {
  writeBytes(dir / "second.pdf", "second");
  h.setItems({localItem("b000000000000001", dir / "doc.pdf"),
               localItem("b000000000000001", dir / "second.pdf")});
  EXPECT_EQ(h.get("/file?id=b000000000000001").body, "second");
}

TEST(SafePreview, OnlyTheFivePreviewTypes) {
  // Text after the semicolon, outer spaces and case do not matter, but what remains must equal a
  // type in full. "  application/PDF ;q=1" comes down to application/pdf and passes; image/png2
  // and "image /png" do not. SVG is refused although it is an image, since it can carry scripts.
  const std::pair<const char*, bool> cases[] = {
      {"image/gif", true},         {"image/png", true},
      {"image/jpeg", true},        {"image/webp", true},
      {"application/pdf", true},   {"IMAGE/JPEG; charset=x", true},
      {"  application/PDF ;q=1", true}, {"image/png;", true},
      {"", false},                 {"image/svg+xml", false},
      {"text/html", false},        {"image/jpg", false},
      {"image/png2", false},       {"application/pdfx", false},
      {"; image/png", false},      {"image /png", false},
  };
  for (const auto& [type, want] : cases) EXPECT_EQ(web::safePreview(type), want) << type;
}

// Four received files for the simulated service: a type with odd capitals and a parameter, two
// that could run scripts, and a large PDF whose text the caller supplies.
std::string receivedFixture(const std::string& big) {
  json f = {
      {"business", "Mehta & Co"},
      {"place", {{"kind", "drive"}, {"name", "Drive"}}},
      {"ai", {{"available", false}, {"on", false}, {"used", 0}, {"limit", 0}}},
      {"years", true}, {"people", "clients"}, {"code_label", "PAN"}, {"latest", ""},
      {"undo_days", 7},
      {"clients", json::array()}, {"types", json::array()}, {"pairing_codes", json::array()},
      {"received", json::array({
          {{"id", "p1"}, {"file_name", "a.jpg"}, {"client_name", "A"}, {"created_at", "2026-12-01T10:00:00Z"},
           {"content_type", "image/JPEG; charset=x"}, {"text", "jpeg bytes"}},
          {{"id", "p2"}, {"file_name", "b.svg"}, {"client_name", "A"}, {"created_at", "2026-12-01T10:00:00Z"},
           {"content_type", "image/svg+xml"}, {"text", "<svg/>"}},
          {{"id", "p3"}, {"file_name", "c.html"}, {"client_name", "A"}, {"created_at", "2026-12-01T10:00:00Z"},
           {"content_type", "text/html"}, {"text", "<script>alert(1)</script>"}},
          {{"id", "p4"}, {"file_name", "d.pdf"}, {"client_name", "A"}, {"created_at", "2026-12-01T10:00:00Z"},
           {"content_type", "application/pdf"}, {"text", big}},
      })},
  };
  return f.dump();
}

// The order of the members matters: the simulator needs the text in big, and the harness needs the
// address and token of the simulator.
struct ReceivedPreview : ::testing::Test {
  // 307,203 bytes; the different ending shows when the tail is lost.
  std::string big = std::string(300 * 1024, 'p') + "end";
  Sim sim{receivedFixture(big)};
  AppHarness h{sim.url(), sim.addToken()};
  void SetUp() override {
    // "nope" is in the app's list but not in the simulator's data, so the request gets as far as
    // the service and fails there.
    h.setItems({receivedItem("p1", "a.jpg"), receivedItem("p2", "b.svg"), receivedItem("p3", "c.html"),
                 receivedItem("p4", "d.pdf"), receivedItem("nope", "gone.pdf")});
  }
};

TEST_F(ReceivedPreview, PassedThroughWithTheServicesTypeWhenSafe) {
  struct Case {
    const char* id;
    const char* type;
    std::string body;
  };
  const Case cases[] = {
      {"rp1", "image/JPEG; charset=x", "jpeg bytes"},  // the service's value, unchanged
      {"rp2", "application/octet-stream", "<svg/>"},
      {"rp3", "application/octet-stream", "<script>alert(1)</script>"},
      {"rp4", "application/pdf", big},  // several pieces
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = h.get(std::string("/file?id=") + c.id);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), c.type);
    expectContentHeaders(r);
    EXPECT_EQ(r.body, c.body);
  }
  // Checks that the service was asked by its own id, p4, and not by the app's rp4.
  bool asked = false;
  for (const auto& req : sim.requests())
    if (req["path"] == "/api/organizer/received/p4/file" && req["method"] == "GET") asked = true;
  EXPECT_TRUE(asked);
}

TEST_F(ReceivedPreview, ServiceFailuresAreNotFound) {
  auto r = h.get("/file?id=rnope");  // the service answers 404
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, kNotFound);
  EXPECT_EQ(r.header("cache-control"), "private, max-age=300");

  // The service's own status is not passed on: the browser gets the same 404 as for an unknown id.
  sim.fault({{"path", "/api/organizer/received/p1/file"}, {"status", 500}});
  r = h.get("/file?id=rp1");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, kNotFound);

  sim.fault({{"path", "/api/organizer/received/p1/file"}, {"status", 204}});
  EXPECT_EQ(h.get("/file?id=rp1").status, 404);  // only 200 carries the file
}

TEST_F(ReceivedPreview, IdsThatWouldNameAnotherServicePathAreNotFetched) {
  // "c?x=1#y" would fetch the received list and serve it as the file.
  const std::string ids[] = {"c?x=1#y", "../../status", "a/b", "a\\b", "..", ".", "%2e%2e", "a\x01b", "\x7f"};
  std::vector<std::shared_ptr<Item>> list;
  for (const auto& id : ids) list.push_back(receivedItem(id, "x.pdf"));
  h.setItems(list);
  // Drops what was recorded before, so the final check speaks only of the requests made in the
  // loop.
  sim.clearRequests();
  for (const auto& it : list) {
    SCOPED_TRACE(it->receivedID);
    // Without escaping, a "#" or "%" would change the address itself. The id would not match its
    // item, and the 404 would come from the lookup instead of the check meant here.
    auto r = h.get("/file?id=" + formEscape(it->id));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, kNotFound);
  }
  // The 404 alone proves little, since the service could have answered it. No request may have
  // been sent at all.
  EXPECT_TRUE(sim.requests().empty());
}

TEST(ReceivedPreviewUnreachable, NotFound) {
  std::uint16_t closedPort;
  {
    // Port 0 lets the system choose a free port. The listener goes away at the end of the block
    // and its number is kept, which gives an address where nothing answers.
    auto l = http::Listener::open("127.0.0.1", 0);
    ASSERT_TRUE(l.ok()) << l.error().msg;
    closedPort = l.value()->port();
  }
  AppHarness h("http://127.0.0.1:" + std::to_string(closedPort), "token");
  h.setItems({receivedItem("p1", "a.jpg")});
  auto r = h.get("/file?id=rp1");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, kNotFound);
}

}  // namespace
}  // namespace vintor
