#include "app/learning.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/unicode.h"

namespace vintor {

namespace {

// Months by name change with the month, as dates do.
bool isMonthName(std::string_view w) {
  static constexpr std::array<std::string_view, 25> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "sept", "oct", "nov", "dec",
      "january", "february", "march", "april", "june", "july", "august", "september", "october",
      "november", "december", "fy"};
  return std::find(kMonths.begin(), kMonths.end(), w) != kMonths.end();
}

// A letter here is an ASCII letter or any byte of a character beyond ASCII,
// so names in any script keep their words.
bool isWordByte(unsigned char c) { return (c >= 'a' && c <= 'z') || c >= 0x80; }

constexpr const char* kKinds[] = {"name", "sender", "folder"};

// Filed so at least twice, once more for each correction away from it since
// the last time it was filed so, and twice more once it has been
// contradicted: what fits many clients' files must prove a longer habit.
bool usable(const Remembered& r) { return r.times >= 2 + r.against + (r.contradicted ? 2 : 0); }

const std::string& keyOf(const FileKeys& k, std::string_view by) {
  return by == "name" ? k.pattern : by == "sender" ? k.sender : k.folder;
}

}  // namespace

std::string namePattern(std::string_view fileName) {
  std::string_view stem = fileName;
  if (auto dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
  const std::string lower = lowerText(stem);
  std::vector<std::string> words;
  std::string word;
  auto endWord = [&] {
    if (!word.empty() && !isMonthName(word)) words.push_back(word);
    word.clear();
  };
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const auto c = static_cast<unsigned char>(lower[i]);
    if (isWordByte(c)) {
      word += static_cast<char>(c);
      continue;
    }
    // Digits go like every other mark, and with them what they make:
    // "03-2025", "2025_03_15", "inv0042".
    endWord();
  }
  endWord();
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

namespace {

std::string indexKey(std::string_view by, std::string_view key) {
  std::string k(by);
  k += '\n';
  k += key;
  return k;
}

}  // namespace

ChoiceIndex::ChoiceIndex(const std::vector<Remembered>& list) {
  byKey_.reserve(list.size());
  // One entry per key; should a hand-edited file hold two, the one filed so most often.
  for (const Remembered& r : list) {
    const Remembered*& at = byKey_[indexKey(r.by, r.key)];
    if (!at || r.times > at->times) at = &r;
  }
}

const Remembered* ChoiceIndex::find(std::string_view by, const std::string& key) const {
  auto it = byKey_.find(indexKey(by, key));
  return it == byKey_.end() ? nullptr : it->second;
}

std::optional<Remembered> choiceFor(const ChoiceIndex& index, const FileKeys& keys, bool overSure) {
  // Of those that fit, the one filed so most often: a generic name ("IMG
  // WA", "scan") goes to many clients and keeps being contradicted, while
  // its sender keeps its count. At the same count, the name, then the
  // sender, then the folder.
  const Remembered* best = nullptr;
  for (std::string_view by : kKinds) {
    const std::string& key = keyOf(keys, by);
    // A folder holds many clients' files: what two of them went to says
    // nothing against the service's sure suggestion for the others.
    if (key.empty() || (overSure && by == "folder")) continue;
    const Remembered* r = index.find(by, key);
    if (r && usable(*r) && (!best || r->times > best->times)) best = r;
  }
  if (!best) return std::nullopt;
  return *best;
}

FileKeys keysOf(const Item& it, const std::string& folder) {
  FileKeys k;
  k.pattern = namePattern(it.name);
  if (!it.receivedID.empty()) k.sender = it.from;
  else k.folder = folder;
  return k;
}

void takeRemembered(Item& it, const ChoiceIndex& index, const FileKeys& keys, bool serviceSure) {
  it.beforeBy.clear();
  it.beforeKey.clear();
  it.beforeExample.clear();
  it.beforeTimes = 0;
  it.serviceClientID.clear();
  it.serviceType.clear();
  std::optional<Remembered> m = choiceFor(index, keys, serviceSure);
  if (!m || (serviceSure && it.clientID == m->clientID && it.type == m->type)) return;
  it.serviceClientID = std::exchange(it.clientID, m->clientID);
  it.serviceType = std::exchange(it.type, m->type);
  it.beforeBy = m->by;
  it.beforeKey = m->key;
  it.beforeExample = m->example;
  it.beforeTimes = m->times;
}

bool teaches(const Item& it) {
  if (it.userSet || !it.beforeBy.empty()) return true;
  return it.ok && (it.confidence == "check" || it.confidence == "none" || it.askFailed);
}

void learn(std::vector<Remembered>& list, const FileKeys& keys, const std::string& clientID,
           const std::string& type, const std::string& example, std::int64_t now) {
  if (clientID.empty()) return;
  for (std::string_view by : kKinds) {
    const std::string& key = keyOf(keys, by);
    if (key.empty()) continue;
    auto it = std::find_if(list.begin(), list.end(), [&](const Remembered& r) { return r.by == by && r.key == key; });
    if (it == list.end()) {
      list.push_back(Remembered{std::string(by), key, clientID, type, example, 1, now, 0, 0});
      continue;
    }
    if (it->clientID == clientID && it->type == type) {
      ++it->times;
      it->against = 0;
    } else {
      const std::int64_t contradicted = it->contradicted + 1;
      *it = Remembered{std::string(by), key, clientID, type, example, 1, now, 0, contradicted};
    }
    it->last = now;
    it->example = example;
  }
}

bool weaken(std::vector<Remembered>& list, std::string_view by, std::string_view key) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Remembered& r) { return r.by == by && r.key == key; });
  if (it == list.end()) return false;
  if (++it->against >= 2) list.erase(it);
  return true;
}

bool forget(std::vector<Remembered>& list, std::string_view by, std::string_view key) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Remembered& r) { return r.by == by && r.key == key; });
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

}  // namespace vintor
