// Filing suggestions from a file's name: the client by its code or name, the
// document type by its code, label or keywords, and the fiscal year from a
// date or year in the name. Words are compared lower-cased, with every run
// of punctuation and spaces counting as one break, so "Ankit_Traders-bill"
// finds the client "Ankit Traders" and the keyword "bill".
#include <cstdio>

#include "simulator.h"

namespace vintor::sim {

namespace {

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }
// Bytes from 0x80 up count as letters, so a UTF-8 name is not broken up inside a character. The
// cast is needed where char is signed.
bool isAlnum(char ch) {
  return isDigit(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (unsigned char)ch >= 0x80;
}

// " word word " : lower-cased, separators folded into single spaces.
std::string words(std::string_view s) {
  // Starting with a space gives back() something to read and puts a space on both sides of every
  // word: "Ankit_Traders-bill" becomes " ankit traders bill ".
  std::string out = " ";
  for (char ch : s) {
    if (!isAlnum(ch)) {
      if (out.back() != ' ') out += ' ';
      continue;
    }
    out += (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
  }
  if (out.back() != ' ') out += ' ';
  return out;
}

// Both sides carry their outer spaces, so only whole words match: "bill" is not found in
// "billing".
bool hasWords(const std::string& haystack, const json& v) {
  if (!v.is_string()) return false;
  std::string w = words(v.get<std::string>());
  // Text with no letters or digits folds to a single space, which would be found in every name;
  // the size test rejects it. A one-letter code has size 3 and still counts.
  return w.size() > 2 && haystack.find(w) != std::string::npos;
}

std::string text(const json& obj, const char* name) {
  auto it = obj.find(name);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Cuts only the last extension, and keeps a name whose only dot comes first, such as ".pdf",
// whole.
std::string stem(std::string_view name) {
  auto dot = name.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

// A stretch of digits: where it starts, how many digits it has, leading zeros included, and its
// number.
struct Run {
  std::size_t at, len;
  int value;
};

std::vector<Run> digitRuns(std::string_view s) {
  std::vector<Run> runs;
  for (std::size_t i = 0; i < s.size();) {
    if (!isDigit(s[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && isDigit(s[j])) ++j;
    int v = 0;
    // Stops at nine digits so the int can't overflow. len still holds the full length, and the
    // year and date checks go by it, so a long account number is never taken for a year.
    for (std::size_t k = i; k < j && k < i + 9; ++k) v = v * 10 + (s[k] - '0');
    runs.push_back({i, j - i, v});
    i = j;
  }
  return runs;
}

bool plausibleYear(int y) { return y >= 1900 && y <= 2099; }
bool plausibleDate(int y, int m, int d) { return plausibleYear(y) && m >= 1 && m <= 12 && d >= 1 && d <= 31; }

// The modulo keeps two digits at the turn of a century: 1999 gives "1999-00".
std::string fyLabel(int startYear) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d-%02d", startYear, (startYear + 1) % 100);
  return buf;
}

// The fiscal year runs from April to March.
std::string fyOfDate(int y, int m) { return fyLabel(m >= 4 ? y : y - 1); }

// Runs a and b are neighbours with one separator from `seps` between them.
bool joined(std::string_view s, const Run& a, const Run& b, std::string_view seps) {
  return b.at == a.at + a.len + 1 && seps.find(s[a.at + a.len]) != std::string_view::npos;
}

// Accepts "2024-25" and "2024-2025", both giving "2024-25". The second number must be the
// following year, so "2024-03" is left for dateIn.
std::optional<std::string> explicitYear(std::string_view s, const std::vector<Run>& r) {
  for (std::size_t i = 0; i + 1 < r.size(); ++i) {
    if (r[i].len != 4 || !plausibleYear(r[i].value) || !joined(s, r[i], r[i + 1], "-_ ")) continue;
    int y = r[i].value;
    if ((r[i + 1].len == 2 && r[i + 1].value == (y + 1) % 100) || (r[i + 1].len == 4 && r[i + 1].value == y + 1))
      return fyLabel(y);
  }
  return std::nullopt;
}

std::optional<std::string> dateIn(std::string_view s, const std::vector<Run>& r) {
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i].len == 8) {  // yyyymmdd
      int v = r[i].value;
      // 20240315 splits into 2024, 3 and 15; March lies before April, so the result is "2023-24".
      if (plausibleDate(v / 10000, v / 100 % 100, v % 100)) return fyOfDate(v / 10000, v / 100 % 100);
    }
    bool pair = i + 1 < r.size() && joined(s, r[i], r[i + 1], "-_.");
    bool triple = pair && i + 2 < r.size() && joined(s, r[i + 1], r[i + 2], "-_.");
    // A third joined number rules this form out, so "2024-03-45" is not read as March 2024 after
    // its day fails the check. The 1 fills in for the day that this form lacks.
    if (pair && !triple && r[i].len == 4 && r[i + 1].len <= 2 &&
        plausibleDate(r[i].value, r[i + 1].value, 1))
      return fyOfDate(r[i].value, r[i + 1].value);  // yyyy-mm
    if (!triple) continue;
    const Run &a = r[i], &b = r[i + 1], &c = r[i + 2];
    if (a.len == 4 && b.len <= 2 && c.len <= 2 && plausibleDate(a.value, b.value, c.value))
      return fyOfDate(a.value, b.value);  // yyyy-mm-dd
    // Day comes first: 02-04-2024 is 2 April and gives "2024-25", where a month-first reading
    // would give "2023-24".
    if (a.len <= 2 && b.len <= 2 && c.len == 4 && plausibleDate(c.value, b.value, a.value))
      return fyOfDate(c.value, b.value);  // dd-mm-yyyy
  }
  return std::nullopt;
}

// A year on its own is taken as the starting year: "Invoice 2024.pdf" gives "2024-25".
std::optional<std::string> loneYear(const std::vector<Run>& r) {
  for (const auto& run : r)
    if (run.len == 4 && plausibleYear(run.value)) return fyLabel(run.value);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> fiscalYearIn(std::string_view fileName) {
  std::string s = stem(fileName);
  auto runs = digitRuns(s);
  // The most specific form goes first. "2001-02" is a fiscal year here, while dateIn would read
  // February 2001 and answer "2000-01". loneYear comes last because it would accept the year
  // inside either of the other forms.
  if (auto fy = explicitYear(s, runs)) return fy;
  if (auto fy = dateIn(s, runs)) return fy;
  return loneYear(runs);
}

// The first client and the first type that match win, so the order in the account settles ties.
// The two are looked up independently, and whatever isn't found keeps its initial value.
Suggestion suggestFor(const json& account, std::string_view fileName) {
  Suggestion out;
  std::string hay = words(stem(fileName));
  if (auto list = account.find("clients"); list != account.end() && list->is_array()) {
    for (const auto& c : *list) {
      if (!c.is_object()) continue;
      // A missing member is passed as null, which hasWords turns down.
      if (hasWords(hay, c.value("code", json())) || hasWords(hay, c.value("name", json()))) {
        out.clientId = text(c, "id");
        out.clientName = text(c, "name");
        break;
      }
    }
  }
  if (auto list = account.find("types"); list != account.end() && list->is_array()) {
    for (const auto& t : *list) {
      if (!t.is_object()) continue;
      bool found = hasWords(hay, t.value("code", json())) || hasWords(hay, t.value("label", json()));
      if (auto kw = t.find("keywords"); !found && kw != t.end() && kw->is_array())
        for (const auto& k : *kw) found = found || hasWords(hay, k);
      if (found) {
        out.type = text(t, "code");
        out.typeLabel = text(t, "label");
        break;
      }
    }
  }
  // Takes the full name because fiscalYearIn cuts the extension itself. Given the stem of "bill
  // 01.04.2024.pdf", it would cut ".2024" as well.
  out.fy = fiscalYearIn(fileName);
  return out;
}

}  // namespace vintor::sim
