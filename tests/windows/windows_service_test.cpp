// The WinHTTP transport under API against the Linux service simulator on
// loopback (VINTOR_SIM_URL, started by scripts/wine-tests): what reaches the
// service, bodies streamed with their exact length, answers read piece by
// piece, the time limit, and every way an exchange can go wrong.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <list>
#include <mutex>
#include <thread>

#include "service/api.h"
#include "service/pellaro.h"
#include "service/winhttp.h"
#include "windows/win_support.h"

#include <bcrypt.h>

namespace vintor::test {
namespace {

// Admin calls go through the same transport as the program's own.
class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = platform::getEnv("VINTOR_SIM_URL");
    if (url_.empty()) GTEST_SKIP() << "no simulator (VINTOR_SIM_URL)";
    admin("POST", "/_sim/faults/clear");
    admin("POST", "/_sim/requests/clear");
    admin("POST", "/_sim/token", ojson{{"token", "win-token"}});
  }
  json admin(const std::string& method, const std::string& path, const ojson& body = nullptr) {
    API a(url_, "", makeTransport(10000));
    json out;
    ServiceError e = body.is_null() ? a.json(method, path, nullptr, &out) : a.json(method, path, &body, &out);
    EXPECT_TRUE(e.ok()) << path << ": " << e.msg;
    return out;
  }
  json requests() { return admin("GET", "/_sim/requests")["requests"]; }
  std::string url_;
};

// Bytes made up as they are read, so a large body is never held whole.
class Pattern : public ByteSource {
 public:
  explicit Pattern(std::uint64_t size) : size_(size) {}
  std::size_t read(char* buf, std::size_t n) override {
    std::size_t got = std::size_t(std::min<std::uint64_t>(n, size_ - at_));
    for (std::size_t i = 0; i < got; ++i) buf[i] = char((at_ + i) * 31 >> 3);
    at_ += got;
    return got;
  }
  std::string all() {
    std::string s(size_, '\0');
    Pattern(size_).read(s.data(), s.size());
    return s;
  }

 private:
  std::uint64_t size_, at_ = 0;
};

std::string sha256Hex(const std::string& bytes);

TEST_F(Service, HeadersAndTokenAsSent) {
  json status;
  API paired(url_ + "//", "win-token");
  ASSERT_TRUE(paired.json("GET", "/api/organizer/status", nullptr, &status).ok());
  EXPECT_EQ(status["business"], "Mehta & Co");
  API bare(url_, "");
  json ignored;
  ServiceError e = bare.json("GET", "/api/organizer/status", nullptr, &ignored);
  ASSERT_TRUE(e.answered());
  EXPECT_EQ(e.status, 401);
  EXPECT_EQ(e.code, "unpaired");
  EXPECT_EQ(e.msg, "Pair this computer first.");

  json r = requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["path"], "/api/organizer/status") << "no doubled slash from the server's trailing ones";
  EXPECT_EQ(r[0]["headers"]["authorization"], "Bearer win-token");
  EXPECT_EQ(r[0]["headers"]["x-app-version"], "1.0.0");
  EXPECT_EQ(r[0]["headers"]["user-agent"], "VintorFolderOrganizer/1.0.0");
  EXPECT_FALSE(r[1]["headers"].contains("authorization"));
}

TEST_F(Service, UploadsGoWithTheirExactLengthAndBytes) {
  admin("POST", "/_sim/run_ids", ojson{{"next", 500}});
  API api(url_, "win-token");
  json run;
  ojson open{{"folder", "C:\\Docs"}};
  ASSERT_TRUE(api.json("POST", "/api/organizer/runs", &open, &run).ok());
  const std::uint64_t size = 6 * 1024 * 1024 + 3;
  Pattern body(size);
  Headers extra{{"Content-Type", "application/pdf"}};
  json filed;
  ServiceError e = api.call("POST",
                     "/api/organizer/runs/" + run["id"].get<std::string>() +
                         "/file?client_id=c1&fy=2024-25&type=invoice&name=big.pdf&local_path=C%3A%5CDocs%5Cbig.pdf",
                     &body, std::int64_t(size), &extra, &filed);
  ASSERT_TRUE(e.ok()) << e.msg;
  json last = requests().back();
  EXPECT_EQ(last["body_length"], size);
  EXPECT_EQ(last["headers"]["content-length"], std::to_string(size));
  EXPECT_EQ(last["headers"]["content-type"], "application/pdf");
  EXPECT_EQ(last["body_sha256"], sha256Hex(Pattern(size).all()));

  // A body of unknown length goes whole.
  Pattern unsized(300 * 1024 + 7);
  Headers named{{"Content-Type", "application/pdf"}, {"X-File-Name", "ANK invoice.pdf"}};
  Error sent = api.call("POST", "/api/organizer/suggest", &unsized, -1, &named, nullptr);
  ASSERT_TRUE(sent.ok()) << sent.msg;
  last = requests().back();
  EXPECT_EQ(last["body_length"], 300 * 1024 + 7);
  EXPECT_EQ(last["body_sha256"], sha256Hex(Pattern(300 * 1024 + 7).all()));

  // A body shorter than it said is not sent as if whole.
  Pattern shortBody(1000);
  EXPECT_EQ(api.call("POST", "/api/organizer/suggest", &shortBody, 5000, &named, nullptr).msg, kNoInternet);

  // A POST without a body declares length 0.
  ASSERT_TRUE(api.call("POST", "/api/organizer/runs/" + run["id"].get<std::string>() + "/finish", nullptr, -1,
                        nullptr, nullptr).ok());
  EXPECT_EQ(requests().back()["headers"]["content-length"], "0");
}

TEST_F(Service, AnswersReadPieceByPiece) {
  // A big answer streamed by the simulator: read in small pieces to its end.
  admin("POST", "/_sim/fault", ojson{{"path", "/api/organizer/received"}, {"oversize", 3 * 1024 * 1024 + 5}});
  API api(url_, "win-token");
  auto answer = api.raw("GET", "/api/organizer/received", nullptr, -1, nullptr);
  ASSERT_TRUE(answer.ok()) << answer.error().msg;
  auto& res = answer.value();
  EXPECT_EQ(res->status(), 200);
  EXPECT_EQ(res->header("content-type"), "application/json");
  std::uint64_t total = 0;
  char buf[1000];
  while (std::size_t got = res->read(buf, sizeof buf)) total += got;
  EXPECT_EQ(total, 3u * 1024 * 1024 + 5);
  res->close();
}

TEST_F(Service, FailuresAsTheUserSeesThem) {
  struct Case {
    const char* what;
    ojson fault;
    int status;
    std::string msg, code;
  } cases[] = {
      {"not JSON", {{"path", "*"}, {"status", 404}, {"raw", "<html>gone</html>"}}, 404, "Pellaro answered 404", ""},
      {"error and code", {{"path", "*"}, {"status", 409}, {"error", "Busy."}, {"code", "busy"}}, 409, "Busy.", "busy"},
      {"a redirect is not followed", {{"path", "*"}, {"status", 302}}, 302, "Pellaro answered 302", ""},
  };
  API api(url_, "win-token");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    admin("POST", "/_sim/fault", c.fault);
    json out;
    ServiceError e = api.json("GET", "/api/organizer/status", nullptr, &out);
    EXPECT_TRUE(e.answered());
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.msg, c.msg);
    EXPECT_EQ(e.code, c.code);
  }
  json out;
  admin("POST", "/_sim/fault", ojson{{"path", "*"}, {"drop", true}});
  EXPECT_EQ(api.json("GET", "/api/organizer/status", nullptr, &out).msg, kNoInternet) << "dropped";
  // A port nobody listens on.
  EXPECT_EQ(API("http://127.0.0.1:1", "").json("GET", "/x", nullptr, &out).msg, kNoInternet);
  // Not a URL at all is the HTTP layer's own message, not "no internet".
  for (const char* bad : {"127.0.0.1:80", "ftp://127.0.0.1", "http://"}) {
    ServiceError e = API(bad, "").json("GET", "/x", nullptr, &out);
    EXPECT_TRUE(e.failed()) << bad;
    EXPECT_NE(e.msg, kNoInternet) << bad;
  }
}

TEST_F(Service, TheLimitCoversTheWholeExchange) {
  admin("POST", "/_sim/fault", ojson{{"path", "*"}, {"delay_ms", 4000}});
  API api(url_, "win-token", makeTransport(700));
  json out;
  auto t0 = std::chrono::steady_clock::now();
  ServiceError e = api.json("GET", "/api/organizer/status", nullptr, &out);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(e.msg, kNoInternet);
  EXPECT_LT(took, std::chrono::milliseconds(3500));
}

// A POST whose connection is dropped after the service did its work is not
// sent a second time: it may have filed a document.
TEST_F(Service, PostsAreNeverResent) {
  API api(url_, "win-token");
  json run;
  ojson open{{"folder", "C:\\Docs"}};
  // A kept connection first, so a resend would have somewhere to go.
  ASSERT_TRUE(api.json("GET", "/api/organizer/status", nullptr, &run).ok());
  admin("POST", "/_sim/requests/clear");
  admin("POST", "/_sim/fault", ojson{{"method", "POST"}, {"path", "/api/organizer/runs"}, {"after", "drop"}});
  EXPECT_EQ(api.json("POST", "/api/organizer/runs", &open, &run).msg, kNoInternet);
  json r = requests();
  ASSERT_EQ(r.size(), 1u) << r.dump();
  EXPECT_EQ(r[0]["method"], "POST");
}

// The requests of a scan and a move on the process's one transport: one TCP
// connection carries them all, the filings' bodies with them.
TEST_F(Service, OneKeptConnectionCarriesAScanAndAMove) {
  API api(url_, "win-token");
  json out;
  ASSERT_TRUE(api.json("GET", "/api/organizer/status", nullptr, &out).ok());
  for (int i = 0; i < 5; ++i) {
    Headers h{{"Content-Type", "application/pdf"}, {"X-File-Name", "ANK%20invoice%20" + std::to_string(i) + ".pdf"}};
    MemorySource pdf("%PDF-1.4 scan " + std::to_string(i));
    ASSERT_TRUE(api.call("POST", "/api/organizer/suggest", &pdf, -1, &h, &out).ok());
  }
  ojson open{{"folder", "C:\\Docs"}};
  json run;
  ASSERT_TRUE(api.json("POST", "/api/organizer/runs", &open, &run).ok());
  const std::string id = run["id"];
  Pattern big(300000);
  Headers h{{"Content-Type", "application/pdf"}, {kIdempotencyKey, id + ":a"}};
  ASSERT_TRUE(api.call("POST", "/api/organizer/runs/" + id + "/file?client_id=c1&fy=&local_path=C%3A%5Ca.pdf&name=a.pdf&type=",
                        &big, 300000, &h, &out).ok());
  json r = requests();
  ASSERT_EQ(r.size(), 8u) << r.dump();
  for (const auto& each : r) EXPECT_EQ(each["connection"], r[0]["connection"]) << each.dump();
  EXPECT_EQ(r[7]["body_length"], 300000);
}

// The service closes the kept connection after an answer: the next request,
// a filing, goes on a new connection and is sent once.
TEST_F(Service, AConnectionTheServerClosedIsReplacedWithoutASecondSend) {
  API api(url_, "win-token");
  json out, run;
  ojson open{{"folder", "C:\\Docs"}};
  ASSERT_TRUE(api.json("POST", "/api/organizer/runs", &open, &run).ok());
  const std::string id = run["id"];
  admin("POST", "/_sim/fault", ojson{{"path", "/api/organizer/status"}, {"after", "close"}});
  ASSERT_TRUE(api.json("GET", "/api/organizer/status", nullptr, &out).ok());
  Headers h{{"Content-Type", "application/pdf"}, {kIdempotencyKey, id + ":b"}};
  MemorySource pdf("%PDF-1.4 filed once");
  ASSERT_TRUE(api.call("POST", "/api/organizer/runs/" + id + "/file?client_id=c1&fy=&local_path=C%3A%5Cb.pdf&name=b.pdf&type=",
                        &pdf, -1, &h, &out).ok())
      << "a closed kept connection is no failure";
  EXPECT_FALSE(out.value("folder_path", "").empty());
  json r = requests(), filings = json::array();
  for (const auto& each : r)
    if (each["path"] == "/api/organizer/runs/" + id + "/file") filings.push_back(each);
  ASSERT_EQ(filings.size(), 1u) << r.dump();
  EXPECT_EQ(filings[0]["body_length"], 19);
  EXPECT_NE(filings[0]["connection"], r[1]["connection"]) << "a new connection after the closed one";

  // Sent again by hand with its key: the first answer, and still one filing.
  MemorySource again("%PDF-1.4 filed once");
  json second;
  ASSERT_TRUE(api.call("POST", "/api/organizer/runs/" + id + "/file?client_id=c1&fy=&local_path=C%3A%5Cb.pdf&name=b.pdf&type=",
                        &again, -1, &h, &second).ok());
  EXPECT_EQ(second, out);
  for (const auto& each : admin("GET", "/_sim/state")["runs"])
    if (each["id"] == id) EXPECT_EQ(each["files"].size(), 1u) << each.dump();
}

TEST(WinHttpSession, BuiltInRetriesAreSwitchedOff) {
  // Wine's WinHTTP has no such option; Windows 10 and later have.
  const std::string retries = builtInRetries(*makeTransport(1000));
  EXPECT_TRUE(retries == "off" || (underWine() && retries == "not offered")) << retries;
}

TEST_F(Service, OneTransportSharedByManyThreads) {
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        API api(url_, "win-token");  // the process's one transport
        json out;
        if (api.json("GET", "/api/organizer/status", nullptr, &out).failed() || out["business"] != "Mehta & Co") ++failed;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
}

// An office proxy on loopback that refuses a request with 407 and then,
// as told, lets the next attempt through (as a proxy does once the logon's
// handshake is done: Wine's WinHTTP has no NTLM of its own to show it) or
// refuses every attempt. It answers for the service itself.
class OfficeProxy {
 public:
  enum class Wants { password, logonThenPasses, logonRefused };
  struct Seen {
    std::string line, body;
  };

  explicit OfficeProxy(Wants wants, std::string answer)
      : wants_(wants), answer_(std::move(answer)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    accepting_ = std::thread([this] {
      for (;;) {
        tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        std::lock_guard l(mu_);
        if (ec || stopping_) return;
        sockets_.push_back(std::move(s));
        tcp::socket& mine = sockets_.back();
        serving_.emplace_back([this, &mine] { serve(mine); });
      }
    });
  }
  ~OfficeProxy() {
    boost::system::error_code ec;
    {
      std::lock_guard l(mu_);
      stopping_ = true;
      for (auto& s : sockets_) s.shutdown(tcp::socket::shutdown_both, ec);
    }
    tcp::socket poke(io_);  // a blocking accept is woken by a connection
    poke.connect(acceptor_.local_endpoint(), ec);
    accepting_.join();
    for (auto& t : serving_) t.join();
  }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::vector<Seen> seen() {
    std::lock_guard l(mu_);
    return seen_;
  }

 private:
  using tcp = boost::asio::ip::tcp;

  bool stopping() {
    std::lock_guard l(mu_);
    return stopping_;
  }
  // Reads block a little at a time: Wine may keep a client's idle
  // connection open after its session is gone, and the shutdown in the
  // destructor did not wake a read blocked on it there.
  void serve(tcp::socket& s) {
    DWORD pieceMs = 100;
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&pieceMs), sizeof pieceMs);
    std::string buf;
    boost::system::error_code ec;
    for (;;) {
      std::size_t end = boost::asio::read_until(s, boost::asio::dynamic_buffer(buf), "\r\n\r\n", ec);
      if (ec == boost::asio::error::timed_out && !stopping()) continue;
      if (ec) return;
      std::string head = buf.substr(0, end);
      buf.erase(0, end);
      std::size_t length = 0;
      for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2))
        if (_strnicmp(head.c_str() + at + 2, "content-length:", 15) == 0) length = std::stoul(head.substr(at + 17));
      if (buf.size() < length)
        boost::asio::read(s, boost::asio::dynamic_buffer(buf), boost::asio::transfer_exactly(length - buf.size()), ec);
      if (ec) return;
      std::size_t attempt;
      {
        std::lock_guard l(mu_);
        seen_.push_back({head.substr(0, head.find("\r\n")), buf.substr(0, length)});
        attempt = seen_.size();
      }
      buf.erase(0, length);
      std::string reply;
      if (wants_ == Wants::logonThenPasses && attempt > 1) {
        reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(answer_.size()) + "\r\n\r\n" + answer_;
      } else {
        const std::string page = "<html><h1>Proxy Authentication Required</h1></html>";
        reply = "HTTP/1.1 407 Proxy Authentication Required\r\n" +
                std::string(wants_ == Wants::password ? "Proxy-Authenticate: Basic realm=\"office\"\r\n"
                                                      : "Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n") +
                "Content-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
      }
      boost::asio::write(s, boost::asio::buffer(reply), ec);
      if (ec) return;
    }
  }

  Wants wants_;
  std::string answer_;
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread accepting_;
  std::mutex mu_;
  bool stopping_ = false;
  std::list<tcp::socket> sockets_;
  std::list<std::thread> serving_;
  std::vector<Seen> seen_;
};

// A proxy that asks for the user's logon (NTLM, Negotiate) gets it and the
// request goes again, body and all, once; one that wants a password is
// worded for the user. Nothing of it reaches the service twice.
TEST(WinHttpProxy, TheUsersLogonOrTheProxyMessage) {
  using Wants = OfficeProxy::Wants;
  const std::string suggestion =
      R"({"client_id":"c1","type":"invoice","fy":"2024-25","confidence":"sure","note":"","ai":false})";
  const std::string pdf = "%PDF-1.4 through the office proxy";
  struct Case {
    const char* what;
    Wants wants;
    bool streamed;  // the body from a source that cannot start again
    std::string msg;
    std::size_t attempts;
  } cases[] = {
      {"a password", Wants::password, false, kProxyLogin, 1},
      {"the logon, then through", Wants::logonThenPasses, false, "", 2},
      {"the logon refused", Wants::logonRefused, false, kProxyLogin, 2},
      {"a body that cannot go again", Wants::logonThenPasses, true, kProxyLogin, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OfficeProxy proxy(c.wants, suggestion);
    API api("http://pellaro.test", "win-token", makeTransportThrough(proxy.hostPort(), 10000));
    ServiceError e;
    if (c.streamed) {
      Pattern body(pdf.size());
      Headers type{{"Content-Type", "application/pdf"}};
      e = api.call("POST", "/api/organizer/suggest", &body, std::int64_t(pdf.size()), &type, nullptr);
    } else {
      // The typed client's suggestion: its body is the caller's bytes, streamed.
      Pellaro client(api);
      Suggestion out;
      e = client.suggest({.name = "ANK invoice.pdf", .mediaType = "application/pdf", .bytes = pdf}, out);
      if (e.ok()) {
        EXPECT_EQ(out.clientID, "c1");
      }
    }
    EXPECT_EQ(e.msg, c.msg);
    if (e.answered()) {
      EXPECT_EQ(e.status, 407);
    }
    auto seen = proxy.seen();
    ASSERT_EQ(seen.size(), c.attempts);
    for (const auto& each : seen) {
      // Wine writes the default port into the address, Windows may not.
      EXPECT_EQ(each.line.rfind("POST http://pellaro.test", 0), 0u) << each.line;
      EXPECT_NE(each.line.find("/api/organizer/suggest HTTP/1.1"), std::string::npos) << each.line;
      EXPECT_EQ(each.body.size(), pdf.size()) << "each attempt carries the whole body";
      if (!c.streamed) {
        EXPECT_EQ(each.body, pdf);
      }
    }
  }
  // A request without a body goes again the same way.
  OfficeProxy proxy(Wants::logonThenPasses, R"({"business":"Mehta & Co"})");
  API api("http://pellaro.test", "win-token", makeTransportThrough(proxy.hostPort(), 10000));
  json status;
  ASSERT_TRUE(api.json("GET", "/api/organizer/status", nullptr, &status).ok());
  EXPECT_EQ(status["business"], "Mehta & Co");
  EXPECT_EQ(proxy.seen().size(), 2u);
}

// SHA-256 for comparing with the simulator's digest, through BCrypt.
std::string sha256Hex(const std::string& bytes) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32] = {};
  BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
  BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), ULONG(bytes.size()), 0);
  BCryptFinishHash(hash, digest, sizeof digest, 0);
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(alg, 0);
  return hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace
}  // namespace vintor::test
