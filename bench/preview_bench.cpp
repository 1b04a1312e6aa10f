// Preview of a 512 MiB local file: GET /file through our server with curl to
// /dev/null, beside nginx serving the same file with sendfile and curl
// reading it directly (file://): time to the first byte and rate, medians of
// interleaved rounds.
#define BOOST_PROCESS_USE_STD_FS
#include <boost/process.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "support/app_harness.h"
#include "nginx.h"

namespace {

using namespace vintor;
namespace bp = boost::process;

// A whole number of the 1 MiB chunks main writes, so 512 writes give exactly this size. A value
// that is no multiple of 1 MiB would leave the file longer than kSize, and the byte check on each
// fetch would fail.
constexpr std::uint64_t kSize = 512ull * 1024 * 1024;
constexpr int kRounds = 5;

struct Fetch {
  double first = 0, seconds = 0;
  std::uint64_t bytes = 0;
};

// curl's own timing of one transfer to /dev/null.
bool curl(const std::vector<std::string>& args, Fetch& f) {
  // The body goes to /dev/null, so only the -w figures reach stdout: one line such as "0.002 0.250
  // 536870912", with times in seconds.
  std::vector<std::string> all = {"-s", "-o", "/dev/null", "-w", "%{time_starttransfer} %{time_total} %{size_download}"};
  all.insert(all.end(), args.begin(), args.end());
  bp::ipstream out;
  bp::child c(bp::search_path("curl"), bp::args(all), bp::std_out > out);
  std::string line;
  std::getline(out, line);
  c.wait();
  if (c.exit_code() != 0) return false;
  return std::sscanf(line.c_str(), "%lf %lf %lu", &f.first, &f.seconds, &f.bytes) == 3;
}

// Sorts its own copy, so the caller's rounds keep their order. Five values give index 2, the true
// middle; v must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Peer {
  const char* what;
  std::vector<std::string> args;
  std::vector<double> first, seconds;
};

}  // namespace

int main() {
  test::TempDir tmp;
  const std::string path = tmp / "big.pdf";
  {
    // The stream closes with this block, so the file is complete before a peer reads it.
    std::ofstream out(path, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    // 31 is odd, so the pattern passes through all 256 byte values before it repeats.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31);
    for (std::uint64_t n = 0; n < kSize; n += chunk.size()) out.write(chunk.data(), chunk.size());
  }
  test::AppHarness h;
  {
    auto it = std::make_shared<Item>();
    // The id in the /file address below must match this one.
    it->id = "b16b16b16b16b16b";
    it->name = "big.pdf";
    it->path = path;
    it->ext = "pdf";
    it->size = static_cast<std::int64_t>(kSize);
    h.setItems({it});
  }
  bench::Nginx nginx(tmp.str(), "/big.pdf");
  if (!nginx.ok()) {
    std::cerr << "preview_bench: nginx did not start\n";
    return 1;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(h.port) + "/file?id=b16b16b16b16b16b";
  // The closing ratios read this table by index: 0 must stay our server and 1 nginx.
  Peer peers[] = {
      {"GET /file", {"-H", "Host: 127.0.0.1:47322", "-H", "X-Key: " + h.key(), url}, {}, {}},
      {"nginx, sendfile", {"http://127.0.0.1:" + std::to_string(nginx.port()) + "/big.pdf"}, {}, {}},
      {"curl file://", {"file://" + path}, {}, {}},
  };
  for (int round = 0; round < kRounds; ++round) {
    for (Peer& p : peers) {
      Fetch f;
      // Without its fail option curl exits 0 on an HTTP error page too; the size check catches
      // such an answer.
      if (!curl(p.args, f) || f.bytes != kSize) {
        std::cerr << "preview_bench: " << p.what << " failed\n";
        return 1;
      }
      p.first.push_back(f.first * 1000);
      p.seconds.push_back(f.seconds);
    }
  }
  const double mib = static_cast<double>(kSize) / (1024 * 1024);
  std::printf("preview of a 512 MiB file, median of %d interleaved rounds:\n", kRounds);
  for (const Peer& p : peers)
    std::printf("  %-16s first byte %7.2f ms, %6.0f MiB/s\n", p.what, median(p.first), mib / median(p.seconds));
  // Ours divided by nginx's, so 1.20 means 20 % slower.
  std::printf("  GET /file / nginx: time %.2f, first byte %.2f\n", median(peers[0].seconds) / median(peers[1].seconds),
              median(peers[0].first) / median(peers[1].first));
  return 0;
}
