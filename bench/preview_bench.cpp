// Preview of a 512 MiB local file: GET /file through our server with curl to
// /dev/null, against curl reading the same file directly (file://). Serving
// in place should stay close to reading the file.
#define BOOST_PROCESS_USE_STD_FS
#include <boost/process.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "support/app_harness.h"

namespace {

using namespace vintor;
namespace bp = boost::process;

constexpr std::uint64_t kSize = 512ull * 1024 * 1024;
constexpr int kRounds = 3;

struct Fetch {
  double seconds = 0;
  std::uint64_t bytes = 0;
};

// curl's own timing of one transfer to /dev/null.
bool curl(const std::vector<std::string>& args, Fetch& f) {
  std::vector<std::string> all = {"-s", "-o", "/dev/null", "-w", "%{time_total} %{size_download}"};
  all.insert(all.end(), args.begin(), args.end());
  bp::ipstream out;
  bp::child c(bp::search_path("curl"), bp::args(all), bp::std_out > out);
  std::string line;
  std::getline(out, line);
  c.wait();
  if (c.exit_code() != 0) return false;
  return std::sscanf(line.c_str(), "%lf %lu", &f.seconds, &f.bytes) == 2;
}

bool best(const std::vector<std::string>& args, Fetch& bestFetch) {
  bestFetch.seconds = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    Fetch f;
    if (!curl(args, f) || f.bytes != kSize) return false;
    if (f.seconds < bestFetch.seconds) bestFetch = f;
  }
  return true;
}

}  // namespace

int main() {
  test::TempDir tmp;
  const std::string path = tmp / "big.pdf";
  {
    std::ofstream out(path, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31);
    for (std::uint64_t n = 0; n < kSize; n += chunk.size()) out.write(chunk.data(), chunk.size());
  }
  test::AppHarness h;
  {
    auto it = std::make_shared<Item>();
    it->ID = "b16b16b16b16b16b";
    it->Name = "big.pdf";
    it->Path = path;
    it->Ext = "pdf";
    it->Size = static_cast<std::int64_t>(kSize);
    std::lock_guard l(h.app->mu);
    h.app->items = {it};
  }
  Fetch ours, base;
  const std::string url = "http://127.0.0.1:" + std::to_string(h.port) + "/file?id=b16b16b16b16b16b";
  if (!best({"-H", "Host: 127.0.0.1:47322", "-H", "X-Key: " + h.app->key, url}, ours)) {
    std::cerr << "preview_bench: GET /file failed\n";
    return 1;
  }
  if (!best({"file://" + path}, base)) {
    std::cerr << "preview_bench: curl file:// failed\n";
    return 1;
  }
  const double mib = static_cast<double>(kSize) / (1024 * 1024);
  std::printf("preview of a 512 MiB file: GET /file %.3f s (%.0f MiB/s), curl file:// %.3f s (%.0f MiB/s), ratio %.2f\n",
              ours.seconds, mib / ours.seconds, base.seconds, mib / base.seconds, ours.seconds / base.seconds);
  return 0;
}
