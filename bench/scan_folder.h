// The account and folder that the scan benchmarks share: one customer whose
// code and one type whose keyword every file name carries, and a folder of
// same-sized documents.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace vintor::bench {

inline constexpr const char* kScanFixture = R"({
  "business": "Mehta & Co", "place": {"kind": "drive", "name": "Drive"},
  "ai": {"available": true, "on": true, "used": 0, "limit": 100000},
  "years": true, "people": "clients", "code_label": "PAN", "latest": "", "undo_days": 7,
  "clients": [{"id": "c1", "code": "ANK", "name": "Ankit Traders"}],
  "types": [{"code": "invoice", "label": "Invoice", "keywords": ["invoice", "bill"]}],
  "pairing_codes": [], "received": []
})";

// Writes `count` files of `size` bytes into the folder; their names, in the order written.
inline std::vector<std::string> writeScanFolder(const std::string& folder, int count, std::size_t size) {
  std::vector<std::string> names;
  const std::string bytes(size, 'x');
  for (int i = 0; i < count; ++i) {
    names.push_back("ANK invoice " + std::to_string(10000 + i) + ".pdf");
    std::ofstream(folder + "/" + names.back(), std::ios::binary) << bytes;
  }
  return names;
}

}  // namespace vintor::bench
