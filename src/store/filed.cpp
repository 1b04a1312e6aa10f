/*
 * Indexes moved files by digest and by received id, each entry pointing at a record's serial and
 * the change that put it. Replacing or dropping a record only updates gens_, which turns its old
 * entries stale at once; lookups pass over them until compact() erases them. New digests gather
 * unsorted in recent_ and are merged into sorted_ in batches, so a lookup has to search both.
 */
#include "store/filed.h"

#include <algorithm>

namespace vintor {

namespace {

constexpr std::size_t kRecentMax = 1024;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 32 bytes of a SHA-256 written in hex; none for any other text.
template <class Digest>
bool digestOf(std::string_view hex, Digest& out) {
  if (hex.size() != 64) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "9f" gives 9 << 4 | 15 = 159. Upper and lower case yield the same digest; on failure the
    // output may be half written.
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

bool byDigest(const auto& a, const auto& b) { return a.first < b.first; }

}  // namespace

std::uint32_t FiledIndex::clientOf(const std::string& name, const std::string& code) {
  // The size taken before the insert is the position the new pair gets in clients_. Nothing is
  // removed from there, so the numbers held in a Ref stay valid.
  auto [it, fresh] = clientIDs_.try_emplace({name, code}, static_cast<std::uint32_t>(clients_.size()));
  if (fresh) clients_.emplace_back(name, code);
  return it->second;
}

bool FiledIndex::current(const Ref& r) const {
  auto it = gens_.find(r.serial);
  return it != gens_.end() && it->second == r.gen;
}

void FiledIndex::put(std::uint64_t serial, std::uint64_t gen, const LocalRun& r) {
  const auto s = static_cast<std::uint32_t>(serial), g = static_cast<std::uint32_t>(gen);
  if (auto it = gens_.find(s); it != gens_.end()) {
    stale_ += 1;  // its files stay until the next compaction, no longer current
    it->second = g;
  } else {
    gens_.emplace(s, g);
  }
  // An undone run still has its change number noted above, so its earlier entries no longer count.
  if (!r.undone)
    for (const RunFile& f : r.documents) {
      if (f.outcome != "moved") continue;
      Ref ref{s, g, clientOf(f.clientName, f.clientCode)};
      Digest d;
      if (digestOf(f.sha256, d)) recent_.emplace_back(d, ref);
      if (!f.receivedID.empty()) received_.emplace(f.receivedID, ref);
    }
  // Stale counts replaced or dropped records, not their files: the 65th sets off a compaction, as
  // does the 1025th recent file.
  if (recent_.size() > kRecentMax || stale_ > 64) compact();
}

void FiledIndex::drop(std::uint64_t serial) {
  if (gens_.erase(static_cast<std::uint32_t>(serial))) ++stale_;
  if (stale_ > 64) compact();
}

std::uint64_t FiledIndex::genOf(std::uint64_t serial) const {
  auto it = gens_.find(static_cast<std::uint32_t>(serial));
  return it == gens_.end() ? 0 : it->second;
}

// Leaves out what is no longer current and merges the recent files in.
void FiledIndex::compact() {
  auto gone = [&](const auto& e) { return !current(e.second); };
  if (stale_) {
    std::erase_if(sorted_, gone);
    std::erase_if(recent_, gone);
    std::erase_if(received_, gone);
    stale_ = 0;
  }
  std::sort(recent_.begin(), recent_.end(), [](const auto& a, const auto& b) { return byDigest(a, b); });
  // Kept as an index, since the insert may reallocate and invalidate iterators.
  const std::size_t mid = sorted_.size();
  sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
  std::inplace_merge(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(mid), sorted_.end(),
                     [](const auto& a, const auto& b) { return byDigest(a, b); });
  recent_.clear();
  recent_.shrink_to_fit();
}

FiledIndex::Hit FiledIndex::find(std::string_view sha256, std::string_view receivedID,
                                 const std::function<bool(std::uint64_t)>& usable) const {
  Hit best;
  auto consider = [&](const Ref& r) {
    // Starting from 0, a higher serial wins whatever the order of entries, and `usable` is asked
    // only about one that could win.
    if (r.serial <= best.serial || !current(r) || !usable(r.serial)) return;
    best.serial = r.serial;
    best.client = clients_[r.client].first;
    best.code = clients_[r.client].second;
  };
  // A received file is known by its id first: its bytes were never read here.
  if (!receivedID.empty()) {
    auto [b, e] = received_.equal_range(std::string(receivedID));
    for (auto it = b; it != e; ++it) consider(it->second);
    if (best.serial) return best;
  }
  Digest d;
  if (!digestOf(sha256, d)) return best;
  // The empty Ref is mere filler; only digests are compared.
  auto [b, e] = std::equal_range(sorted_.begin(), sorted_.end(), std::pair<Digest, Ref>{d, {}},
                                 [](const auto& x, const auto& y) { return byDigest(x, y); });
  for (auto it = b; it != e; ++it) consider(it->second);
  for (const auto& [digest, ref] : recent_)
    if (digest == d) consider(ref);
  return best;
}

}  // namespace vintor
