// The settings and run-record readers: any bytes in config.json or
// runs.json load without harm, and what was loaded saves and loads back the
// same.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "store/store.h"

namespace {

void write(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

bool sameConfig(const vintor::Config& a, const vintor::Config& b) {
  return a.server == b.server && a.token == b.token && a.business == b.business && a.device == b.device &&
         a.folder == b.folder && a.view == b.view && a.preview == b.preview && a.group == b.group;
}

bool sameRuns(const std::vector<vintor::LocalRun>& a, const std::vector<vintor::LocalRun>& b) {
  // Comparing the sizes first keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].created != b[i].created || a[i].folder != b[i].folder ||
        a[i].backup != b[i].backup || a[i].files != b[i].files || a[i].undone != b[i].undone)
      return false;
  return true;
}

}  // namespace

// The lowest bit of the first byte picks the file, odd for runs.json and even for config.json, and
// the rest becomes its content. The raw text is not compared with anything: the first load may
// drop or change what it cannot use, and only its result must survive saving and loading.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::filesystem::path dir = vintor::fuzz::privateHome() / "store";
  // The saves below leave files behind, so without this an input would also load what the previous
  // one wrote.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  write(dir / (data[0] & 1 ? "runs.json" : "config.json"), text);

  auto first = vintor::loadStore(dir.string());
  // Both saves come before the second load, which must read what they wrote and not the fuzzed
  // text.
  FUZZ_EXPECT(first->saveConfig().ok(), text);
  FUZZ_EXPECT(first->saveRuns().ok(), text);
  auto second = vintor::loadStore(dir.string());
  FUZZ_EXPECT(sameConfig(first->config(), second->config()), text);
  FUZZ_EXPECT(sameRuns(first->runs(), second->runs()), text);
  return 0;
}
