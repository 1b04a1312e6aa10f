// The simulator's account that most tests start from: one business, one
// client, one document type, no pairing codes; only the files waiting at the
// service differ from test to test. Header-only.
#pragma once

#include <string>
#include <string_view>

namespace vintor::test {

// `received` is the JSON array of the files the service holds for the bot.
inline std::string oneClientAccount(std::string_view received = "[]") {
  return std::string(R"({
  "business": "Mehta & Co",
  "place": {"kind": "drive", "name": "Mehta Drive"},
  "ai": {"available": false, "on": false, "used": 0, "limit": 0},
  "years": true, "people": "clients", "code_label": "PAN", "latest": "",
  "undo_days": 7,
  "clients": [{"id": "c1", "code": "ANK", "name": "Ankit Traders"}],
  "types": [{"code": "invoice", "label": "Invoice", "keywords": ["invoice"]}],
  "pairing_codes": [],
  "received": )") + std::string(received) + "\n}";
}

}  // namespace vintor::test
