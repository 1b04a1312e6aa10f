// The folder browser and the scan's listing beside `find` reading the same
// entries, measured in the same run, interleaved, median of several rounds:
//   - one /api/dirs answer (listDirs plus countFiles of the folder itself)
//     over 100 sub-folders of 1000 files each, beside `find DIR -maxdepth 2`;
//   - the same answer for one folder of 100,000 files, beside
//     `find DIR -maxdepth 1`;
//   - the scan's listing (listFiles) of that folder, beside the same find.
// Goal: the folder browser within 1.1x of find. Exit status 1 when missed.
//
// Usage: dirs_bench   (fresh trees in the temporary folder, removed after)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "files/files.h"
#include "support/child.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 100;
constexpr int kFilesEach = 1000;
constexpr int kFilesInOne = 100000;
constexpr int kRounds = 15;
constexpr double kGoal = 1.1;

// Mostly documents, some not, so each count reads the whole folder.
constexpr const char* kExts[] = {"pdf", "jpg", "docx", "txt", "xlsx", "png", "mp4", "zip", "csv", "dat"};

void fill(const fs::path& dir, int files) {
  fs::create_directories(dir);
  char name[64];
  for (int f = 0; f < files; ++f) {
    std::snprintf(name, sizeof name, "Document %06d.%s", f, kExts[f % std::size(kExts)]);
    std::ofstream(dir / name) << 'x';
  }
}

fs::path freshRoot() {
  std::random_device rd;
  return fs::temp_directory_path() / ("vintor-dirs-bench-" + std::to_string(rd()));
}

double timed(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// find's output goes to /dev/null: it reads the same entries and writes
// their names, with no shell in between. Negative when it could not run.
double oneFind(const std::string& root, const char* depth) {
  using vintor::test::Child;
  auto t0 = Clock::now();
  std::unique_ptr<Child> find;
  const vintor::Error started = Child::start({.args = {"find", root, "-maxdepth", depth}, .out = vintor::test::Stream::null}, find);
  if (started.failed()) return -1;
  int status = -1;
  if (find->wait(status).failed()) return -1;
  auto t1 = Clock::now();
  if (status != 0) return -1;
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figure {
  const char* what;
  const char* peer;
  std::vector<double> ours, finds;
};

}  // namespace

int main() {
  const fs::path root = freshRoot();
  const fs::path wide = root / "wide", one = root / "one";
  char name[32];
  for (int d = 0; d < kFolders; ++d) {
    std::snprintf(name, sizeof name, "Client %03d", d);
    fill(wide / name, kFilesEach);
  }
  fill(one, kFilesInOne);
  const std::string wideText = wide.string(), oneText = one.string();

  std::size_t folders = 0, listed = 0;
  long counted = 0;
  auto browse = [&](const std::string& at) {
    auto dirs = vintor::listDirs(at);
    long n = vintor::countFiles(at);
    if (dirs.ok())
      for (const auto& d : dirs.value()) n += d.files;
    folders = dirs.ok() ? dirs->size() : 0;
    counted = n;
  };
  auto scanList = [&] {
    auto files = vintor::listFiles(oneText);
    listed = files.ok() ? files->size() : 0;
  };

  Figure figures[] = {
      {"browser, 100 folders x 1000 files", "find -maxdepth 2", {}, {}},
      {"browser, one folder of 100k files", "find -maxdepth 1", {}, {}},
      {"scan listing, one folder of 100k files", "find -maxdepth 1", {}, {}},
  };
  // One warm-up round for the cache, then rounds in which each figure and
  // its peer run one right after the other.
  for (int round = 0; round <= kRounds; ++round) {
    double a = timed([&] { browse(wideText); }), fa = oneFind(wideText, "2");
    double b = timed([&] { browse(oneText); }), fb = oneFind(oneText, "1");
    double c = timed(scanList), fc = oneFind(oneText, "1");
    if (fa < 0 || fb < 0 || fc < 0) {
      std::fprintf(stderr, "dirs_bench: find could not be run\n");
      fs::remove_all(root);
      return 1;
    }
    if (round == 0) continue;
    figures[0].ours.push_back(a), figures[0].finds.push_back(fa);
    figures[1].ours.push_back(b), figures[1].finds.push_back(fb);
    figures[2].ours.push_back(c), figures[2].finds.push_back(fc);
  }
  browse(wideText);
  std::printf("trees: %zu folders with %ld documents counted; one folder of %d files, %zu listed for a scan\n",
              folders, counted, kFilesInOne, listed);
  fs::remove_all(root);

  bool met = true;
  for (const Figure& f : figures) {
    double ours = median(f.ours), peer = median(f.finds), ratio = ours / peer;
    const bool browser = std::string_view(f.what).substr(0, 7) == "browser";
    if (browser && ratio > kGoal) met = false;
    std::printf("%-40s %7.2f ms   %-17s %7.2f ms   %.2fx%s\n", f.what, ours, f.peer, peer, ratio,
                browser ? (ratio <= kGoal ? " (goal 1.1x: met)" : " (goal 1.1x: MISSED)") : "");
  }
  std::printf("(median of %d interleaved rounds each)\n", kRounds);
  return met ? 0 : 1;
}
