// A year of a small office, month by month: 40 clients, each sending its
// bank statements, salary slips, suppliers' invoices and photos of receipts
// on the chat bot, named the way banks, payroll programs and phones name
// them, the office scanner's files named alike whoever they belong to, one
// file in a hundred that belongs to another client than its name's series,
// and clients who join in the year. A stand-in for the service's
// suggestions that gets a fixed share of the document series wrong or is
// unsure of them, as a service that cannot read one bank's layout is every
// month. The user corrects each file that is not right and moves it, as in
// the review. Reported: the corrections needed per month without and with
// the remembered choices, and the share of remembered choices the user
// overruled.
//
// Goals: from the third month on, at least half fewer corrections; no more
// than 1 in 50 remembered choices overruled.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/item.h"
#include "app/learning.h"

namespace {

using namespace vintor;

const char* kMonths[] = {"Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", "Jan", "Feb", "Mar"};
const char* kBanks[] = {"HDFC", "ICICI", "SBI", "Axis", "Kotak", "Yes", "IDFC", "PNB"};
const char* kPeople[] = {"Rohit", "Anita", "Suresh", "Meena", "Vikram", "Pooja", "Arjun", "Kavita", "Rahul", "Neha"};
const char* kTrades[] = {"Traders", "Textiles", "Pharma", "Foods", "Motors", "Agencies", "Steels", "Prints"};

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}
std::uint64_t hashOf(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return mix(h);
}

struct Doc {
  std::string name, sender, folder;  // sender for a received file, folder for a local one
  std::string series;                // what the service gets wrong every month, or not
  std::string client, type;          // the truth
};

std::vector<Doc> monthOf(int m) {
  std::vector<Doc> docs;
  const std::string mon = kMonths[m], year = m < 9 ? "2025" : "2026";
  const std::string mm = std::to_string(m < 9 ? m + 4 : m - 8);
  for (int c = 0; c < 40; ++c) {
    const std::string client = "c" + std::to_string(c);
    const std::string who = std::string(kPeople[c % 10]) + " " + kTrades[(c / 10 + c) % 8];
    const std::string bank = kBanks[c % 8];
    // The bank names the statement with the account holder's name.
    docs.push_back({bank + " stmt " + who + " " + mm + "-" + year + ".pdf", "", "/office/Bank", "bank" + client,
                    client, "bank"});
    // Payroll slips by employee, one of the client's own.
    if (c % 2 == 0)
      docs.push_back({"Salary slip " + mon + " " + year + " " + kPeople[(c + 3) % 10] + " " + kTrades[c % 8] + ".pdf",
                      "", "/office/Payroll", "salary" + client, client, "salary"});
    // A supplier's invoice, numbered.
    docs.push_back({"INV-" + std::to_string(1000 + m * 40 + c) + " " + kTrades[(c + 5) % 8] + " supply to " + who +
                        ".pdf",
                    "", "/office/Scans", "invoice" + client, client, "invoice"});
    // A photo of a receipt sent on the chat bot: the phone's name, the client as sender.
    docs.push_back({"IMG-" + year + mm + "15-WA00" + std::to_string(10 + c) + ".jpg", who, "", "receipt" + client,
                    client, "receipt"});
  }
  // Clients who came in the year's middle, with their statements.
  for (int c = 40; c < 44 && m >= 6; ++c) {
    const std::string client = "c" + std::to_string(c);
    docs.push_back({std::string("Kotak stmt ") + kPeople[c % 10] + " Exports " + mm + "-" + year + ".pdf", "",
                    "/office/Bank", "bank" + client, client, "bank"});
  }
  // The office scanner's files: one name for any client's paper.
  for (int n = 0; n < 12; ++n) {
    const std::uint64_t h = hashOf(std::to_string(m) + ":" + std::to_string(n));
    docs.push_back({"Scan_" + std::to_string(m * 100 + n) + ".pdf", "", "/office/Scans", "scan",
                    "c" + std::to_string(h % 40), h % 2 ? "invoice" : "receipt"});
  }
  // Now and then a file named like a client's series belongs to another
  // (a relative's account, a supplier billing a sister concern).
  for (Doc& d : docs)
    if (hashOf(d.name + "odd") % 100 < 1) d.client = "c" + std::to_string((std::stoi(d.client.substr(1)) + 1) % 40);
  return docs;
}

// The service's suggestion: right and sure for most series; for a fixed
// 30 % of them, wrong (a sure answer of another client) or unsure of every
// file, month after month.
void suggest(const Doc& d, Item& it) {
  const std::uint64_t h = hashOf(d.series) % 100;
  it.clientID = d.client;
  // The scanner's names say nothing.
  if (d.series == "scan") {
    it.clientID.clear();
    it.type.clear();
    it.confidence = "none";
    return;
  }
  it.type = d.type;
  it.confidence = "sure";
  if (h < 15) {
    it.clientID = "c" + std::to_string((std::stoi(d.client.substr(1)) + 7) % 40);
  } else if (h < 30) {
    it.clientID.clear();
    it.confidence = h < 22 ? "none" : "check";
  }
}

struct Month {
  int without = 0, with = 0, applied = 0, overruled = 0;
};

}  // namespace

int main() {
  std::vector<Remembered> memory;
  std::vector<Month> months(12);
  std::int64_t now = 1'740'000'000;
  for (int m = 0; m < 12; ++m) {
    for (const Doc& d : monthOf(m)) {
      Item it;
      it.name = d.name;
      it.from = d.sender;
      if (!d.sender.empty()) it.receivedID = "r" + std::to_string(hashOf(d.name));
      suggest(d, it);
      if (it.clientID != d.client || it.type != d.type) ++months[m].without;
      takeRemembered(it, memory, keysOf(it, d.folder), it.confidence == "sure");
      const bool remembered = !it.beforeBy.empty();
      if (remembered) ++months[m].applied;
      // The user's review: a file that is not right is corrected, which
      // overrules a remembered choice; an unsure one that is right is approved.
      if (it.clientID != d.client || it.type != d.type) {
        ++months[m].with;
        if (remembered) {
          ++months[m].overruled;
          weaken(memory, it.beforeBy, it.beforeKey);
          it.beforeBy.clear();
        }
        it.clientID = d.client;
        it.type = d.type;
        it.userSet = true;
      } else if (it.confidence != "sure") {
        it.ok = true;
      }
      if (teaches(it)) learn(memory, keysOf(it, d.folder), it.clientID, it.type, it.name, now);
      ++now;
    }
  }
  std::printf("a year of a small office: 40 clients (44 from October), %zu documents a month\n", monthOf(0).size());
  std::printf("month  corrections without  with  remembered used  overruled\n");
  int without3 = 0, with3 = 0, applied = 0, overruled = 0;
  for (int m = 0; m < 12; ++m) {
    const Month& r = months[m];
    std::printf("%5s  %20d  %4d  %15d  %9d\n", kMonths[m], r.without, r.with, r.applied, r.overruled);
    if (m >= 2) {
      without3 += r.without;
      with3 += r.with;
    }
    applied += r.applied;
    overruled += r.overruled;
  }
  const double fewer = without3 ? 1.0 - double(with3) / without3 : 0;
  const double wrong = applied ? double(overruled) / applied : 0;
  std::printf("from the third month: %d corrections instead of %d, %.0f %% fewer (goal >= 50 %%)\n", with3, without3,
              fewer * 100);
  std::printf("remembered choices overruled: %d of %d, 1 in %.0f (goal <= 1 in 50)\n", overruled, applied,
              overruled ? double(applied) / overruled : 0.0);
  const bool ok = fewer >= 0.5 && wrong <= 1.0 / 50;
  std::printf("%s\n", ok ? "within goals" : "GOAL MISSED");
  return ok ? 0 : 1;
}
