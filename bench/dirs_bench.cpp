// The work of one /api/dirs answer (listDirs of a folder plus countFiles of
// the folder itself) over 100 sub-folders of 1000 files each, against
// `find DIR -maxdepth 2` over the same tree, timed the same way in the same
// run. Goal: within 2x of find. Exit status 1 when the goal is missed.
//
// Usage: dirs_bench [existing tree]   (default: a fresh tree in the temp folder)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
constexpr int kRounds = 15;

// Mostly documents, some not, so each count reads the whole folder.
constexpr const char* kExts[] = {"pdf", "jpg", "docx", "txt", "xlsx", "png", "mp4", "zip", "csv", "dat"};

fs::path makeTree() {
  std::random_device rd;
  fs::path root = fs::temp_directory_path() / ("vintor-dirs-bench-" + std::to_string(rd()));
  char name[64];
  for (int d = 0; d < kFolders; ++d) {
    std::snprintf(name, sizeof name, "Client %03d", d);
    fs::path dir = root / name;
    fs::create_directories(dir);
    for (int f = 0; f < kFilesEach; ++f) {
      std::snprintf(name, sizeof name, "Document %04d.%s", f, kExts[f % std::size(kExts)]);
      std::ofstream(dir / name) << 'x';
    }
  }
  return root;
}

double oneAnswer(const std::string& root, std::size_t& folders, long& files) {
  auto t0 = Clock::now();
  vintor::Error err;
  auto dirs = vintor::listDirs(root, err);
  int own = vintor::countFiles(root);
  auto t1 = Clock::now();
  folders = dirs.size();
  files = own;
  for (const auto& d : dirs) files += d.Files;
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// find's output goes to /dev/null: it reads the same entries and writes
// their names, with no shell in between.
double oneFind(const std::string& root) {
  using vintor::test::Child;
  auto t0 = Clock::now();
  std::unique_ptr<Child> find;
  if (Child::start({.args = {"find", root, "-maxdepth", "2"}, .out = vintor::test::Stream::null}, find)) return -1;
  int status = -1;
  find->wait(status);
  auto t1 = Clock::now();
  if (status != 0) return -1;
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bool own = argc < 2;
  fs::path root = own ? makeTree() : fs::path(argv[1]);
  std::string rootText = root.string();

  std::size_t folders = 0;
  long files = 0;
  oneAnswer(rootText, folders, files);  // warm the cache for both
  if (oneFind(rootText) < 0) {
    std::fprintf(stderr, "dirs_bench: find could not be run\n");
    if (own) fs::remove_all(root);
    return 1;
  }
  std::vector<double> ours, finds;
  for (int i = 0; i < kRounds; ++i) {
    ours.push_back(oneAnswer(rootText, folders, files));
    finds.push_back(oneFind(rootText));
  }
  if (own) fs::remove_all(root);

  double a = median(ours), b = median(finds);
  double ratio = a / b;
  std::printf("tree: %zu folders, %ld documents counted\n", folders, files);
  std::printf("listDirs+countFiles (one /api/dirs answer): %.2f ms (median of %d)\n", a, kRounds);
  std::printf("find DIR -maxdepth 2:                       %.2f ms (median of %d)\n", b, kRounds);
  std::printf("ratio: %.2fx (goal: within 2x) %s\n", ratio, ratio <= 2.0 ? "met" : "MISSED");
  return ratio <= 2.0 ? 0 : 1;
}
