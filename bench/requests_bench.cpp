// Small requests on kept-alive connections: 256 wrk clients on /api/state of
// an empty state, beside nginx serving a file of the same bytes from a
// loopback port of its own, and beside our server alone sending those bytes
// from a handler that does nothing else (what the connection layer costs,
// without the App). Rounds of each, interleaved; the median rate and p99
// latency of each, and our rates as shares of nginx's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "support/app_harness.h"
#include "support/child.h"
#include "support/env.h"
#include "support/wait.h"

namespace {

using namespace vintor;
namespace fs = std::filesystem;

// Spread over kThreads, this is 64 connections a thread. Three sides, five rounds and 5 s a run
// make about 75 s of load in all.
constexpr int kConnections = 256;
constexpr int kThreads = 4;
constexpr int kSeconds = 5;
constexpr int kRounds = 5;

// One run's result. A negative errors means the run gave no figures; zero or more is a count of
// failed requests.
struct Figures {
  double rate = 0;  // answers a second
  double p99 = 0;   // ms
  long errors = 0;
};

// Reads the number after the first "name=" in the summary: for "requests" in "requests=500000
// p99_ms=3.2" it gives 500000, as atof stops at the space. A missing name gives -1.
double field(const std::string& summary, const std::string& name) {
  auto at = summary.find(name + "=");
  return at == std::string::npos ? -1 : std::atof(summary.c_str() + at + name.size() + 1);
}

// One wrk run on the address; errors = -1 when wrk could not run.
Figures runWrk(std::uint16_t port, const std::string& key) {
  std::vector<std::string> args = {"wrk", "-t" + std::to_string(kThreads), "-c" + std::to_string(kConnections),
                                   "-d" + std::to_string(kSeconds) + "s", "--timeout", "10s", "-s",
                                   VINTOR_SOURCE_DIR "/bench/load_poll.lua",
                                   "http://127.0.0.1:" + std::to_string(port) + "/api/state"};
  std::vector<std::string> env = test::environment();
  // The key travels in the environment of the load script; the sides that need none pass an empty
  // one.
  env.push_back("VINTOR_KEY=" + key);
  std::unique_ptr<test::Child> wrk;
  std::string out;
  Figures f;
  Error e = test::Child::start({.args = args, .env = env, .out = test::Stream::pipe}, wrk);
  if (e.ok()) e = wrk->readAll(out);
  if (e.failed()) {
    f.errors = -1;
    return f;
  }
  auto at = out.find("LOAD ");
  if (at == std::string::npos) {
    std::cerr << "requests_bench: wrk gave no summary:\n" << out;
    f.errors = -1;
    return f;
  }
  // The rest of the line after the five characters of "LOAD ". With "LOAD a=1" at 0 and its
  // newline at 8, the length is 3, giving "a=1". With no newline the length is huge and substr
  // stops at the end of the text.
  std::string summary = out.substr(at + 5, out.find('\n', at) - at - 5);
  // The script reports a total: 500000 requests over 5 s become 100000 a second.
  f.rate = field(summary, "requests") / kSeconds;
  f.p99 = field(summary, "p99_ms");
  for (const char* e : {"connect", "read", "write", "status", "timeout"}) f.errors += long(field(summary, e));
  return f;
}

// A free loopback port for nginx.
std::uint16_t freePort() {
  // Binding to port 0 lets the system choose. The acceptor closes on return, which releases the
  // port for nginx to bind.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// nginx serving `bytes` at /api/state from a file, as JSON, with its own
// folders; stopped by the destructor.
struct Nginx {
  // Declared before child, so it is destroyed after it: the folder outlives the process that
  // serves from it. The port is likewise set before the constructor body writes it into the
  // configuration.
  test::TempDir dir;
  std::unique_ptr<test::Child> child;
  std::uint16_t port = freePort();
  explicit Nginx(const std::string& bytes) {
    fs::create_directories(dir.path / "www" / "api");
    test::spit(dir.path / "www" / "api" / "state", bytes);
    const std::string d = dir.str();
    // With "daemon off" nginx stays in the foreground, so child remains the process to stop. The
    // high keepalive_requests keeps nginx from closing connections during a run. The served file
    // has no extension, so default_type supplies its JSON type.
    std::string conf = "daemon off;\nworker_processes auto;\npid " + d + "/nginx.pid;\nerror_log " + d +
                       "/error.log;\nevents { worker_connections 4096; }\nhttp {\n access_log off;\n"
                       " client_body_temp_path " + d + "/tmp;\n proxy_temp_path " + d + "/tmp;\n"
                       " fastcgi_temp_path " + d + "/tmp;\n uwsgi_temp_path " + d + "/tmp;\n scgi_temp_path " +
                       d + "/tmp;\n keepalive_requests 100000000;\n keepalive_timeout 60s;\n server {\n  listen 127.0.0.1:" +
                       std::to_string(port) + ";\n  root " + d + "/www;\n  location = /api/state { default_type "
                       "application/json; add_header Cache-Control no-store; }\n }\n}\n";
    test::spit(dir.path / "nginx.conf", conf);
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    Error e = test::Child::start({.args = {"nginx", "-p", d, "-c", d + "/nginx.conf"}, .err = test::Stream::inherit},
                                 child);
    if (e.failed()) std::cerr << "requests_bench: nginx: " << e.msg << "\n";
  }
  // Polls until the file is answered with 200, as a started process may not be listening yet.
  // False at once when there is no child.
  bool serving() const {
    return child && test::waitUntil([&] { return test::request(port, "GET", "/api/state", {}, {}, 1000).status == 200; });
  }
  ~Nginx() {
    if (child) child->stop(std::chrono::milliseconds(3000));
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  if (std::system("command -v wrk >/dev/null 2>&1 && command -v nginx >/dev/null 2>&1") != 0) {
    std::cerr << "requests_bench: wrk and nginx are needed (apt-get install wrk nginx)\n";
    return 1;
  }
  test::AppHarness h;
  // This one body is what all three sides send, so their rates compare the same payload.
  test::Reply state = h.get("/api/state");
  if (state.status != 200) {
    std::cerr << "requests_bench: /api/state answered " << state.status << "\n";
    return 1;
  }
  Nginx peer(state.body);
  if (!peer.serving()) {
    std::cerr << "requests_bench: nginx did not serve\n";
    return 1;
  }
  if (test::request(peer.port, "GET", "/api/state").body != state.body) {
    std::cerr << "requests_bench: nginx serves other bytes\n";
    return 1;
  }

  auto opened = http::Listener::open("127.0.0.1", 0);
  if (opened.failed()) {
    std::cerr << "requests_bench: " << opened.error().msg << "\n";
    return 1;
  }
  auto& bare = opened.value();
  // serve() holds this thread until stop(). The handler uses state by reference, so state must
  // outlive the thread.
  std::thread bareServing([&] {
    (void)bare->serve([&](http::Exchange& ex) {
      ex.setHeader("Content-Type", "application/json");
      ex.setHeader("Cache-Control", "no-store");
      ex.send(200, state.body);
    });
  });

  struct Side {
    const char* name;
    std::uint16_t port;
    std::string key;
    std::vector<double> rate, p99;
  };
  // The order matters: nginx must stay at index 2, where the shares below take their base.
  Side sides[] = {{"organizer", h.port, h.key(), {}, {}},
                  {"server alone", bare->port(), "", {}, {}},
                  {"nginx", peer.port, "", {}, {}}};
  long errors = 0;
  bool failed = false;
  for (int round = 0; round < kRounds && !failed; ++round) {
    // Interleaved, and each goes first in turn.
    for (int i = 0; i < 3; ++i) {
      // Round 0 runs 0, 1, 2; round 1 runs 1, 2, 0; round 2 runs 2, 0, 1. No side always gets the
      // machine in the same condition.
      Side& s = sides[(round + i) % 3];
      Figures f = runWrk(s.port, s.key);
      if (f.errors < 0) {
        // Leaves the loops instead of returning, because the serving thread must be joined first:
        // destroying a joinable std::thread ends the program.
        failed = true;
        break;
      }
      errors += f.errors;
      s.rate.push_back(f.rate);
      s.p99.push_back(f.p99);
    }
  }
  bare->stop();
  bareServing.join();
  // Before the medians, since a failed first round can leave a side with no values.
  if (failed) return 1;
  const double nginxRate = median(sides[2].rate);
  std::printf("small requests: %d kept-alive clients on /api/state (%zu bytes), %d rounds of %d s, medians\n",
              kConnections, state.body.size(), kRounds, kSeconds);
  for (const Side& s : sides)
    std::printf("  %-13s %8.0f answers/s (%.2fx nginx's), p99 %6.2f ms\n", s.name, median(s.rate),
                median(s.rate) / nginxRate, median(s.p99));
  std::printf("  goals for the organizer: 0.8x nginx's rate or better, p99 under 5 ms; %ld errors\n", errors);
  // Only request errors, nginx's included, decide the exit code; the goals are just printed.
  return errors == 0 ? 0 : 1;
}
