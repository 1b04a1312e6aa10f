// HTTP dates. Answers always carry the fixed form; requests may use any of
// the three forms clients have sent over the years.
#include <array>
#include <chrono>
#include <cstdio>

#include "http/server.h"
#include "base/text.h"

namespace vintor::http {

namespace {

using namespace std::chrono;

// Sunday comes first because httpDate indexes this table with weekday::c_encoding(), where Sunday
// is 0. Parsing only requires that a day name is in the table; it is not checked against the date.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Positions count from 0 while chrono months count from 1, so httpDate subtracts 1 and toUnix adds
// it back.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over the text; every step fails the whole parse on a mismatch.
struct Cursor {
  std::string_view s;
  bool ok = true;

  // Case matters here, unlike in name(). substr clamps to what is left, so text that ends early is
  // a mismatch.
  void lit(std::string_view t) {
    if (ok && s.substr(0, t.size()) == t) {
      s.remove_prefix(t.size());
    } else {
      ok = false;
    }
  }
  // Exactly `width` digits, or (width 0) one or two digits.
  int num(std::size_t width) {
    // After a failure the steps consume nothing more, so callers can run a whole form and test ok
    // once at the end.
    if (!ok) return 0;
    std::size_t n = 0;
    int v = 0;
    std::size_t most = width ? width : 2;
    while (n < most && n < s.size() && s[n] >= '0' && s[n] <= '9') v = v * 10 + (s[n++] - '0');
    // With width 2, "123" yields 12 and leaves "3" for the next step to reject.
    if (n == 0 || (width && n != width)) ok = false;
    s.remove_prefix(n);
    return v;
  }
  template <std::size_t N>
  int name(const std::array<std::string_view, N>& names) {
    if (!ok) return -1;
    for (std::size_t i = 0; i < N; ++i) {
      // A match needs only a prefix: kDays takes "Sun" from "Sunday, " and the leftover "day, "
      // then fails the literal that follows.
      if (s.size() >= names[i].size() && sameIgnoringCase(s.substr(0, names[i].size()), names[i])) {
        s.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok = false;
    return -1;
  }
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Month is 0-based here. No field but month can be negative, so only upper limits are tested for
// the time; ymd.ok() refuses days the month lacks, such as 30 Feb. 06 Nov 1994 08:49:37 arrives
// with month 10 and gives 784111777.
std::optional<std::int64_t> toUnix(const Fields& f) {
  if (f.month < 0 || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month + 1)}, day{static_cast<unsigned>(f.day)}};
  if (!ymd.ok()) return std::nullopt;
  auto t = sys_days{ymd} + hours{f.hour} + minutes{f.minute} + seconds{f.second};
  return duration_cast<seconds>(t.time_since_epoch()).count();
}

void clock(Cursor& c, Fields& f) {
  f.hour = c.num(2);
  c.lit(":");
  f.minute = c.num(2);
  c.lit(":");
  f.second = c.num(2);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::int64_t> fixdate(std::string_view text) {
  Cursor c{text};
  Fields f;
  c.name(kDays);
  c.lit(", ");
  f.day = c.num(2);
  c.lit(" ");
  f.month = c.name(kMonths);
  c.lit(" ");
  f.year = c.num(4);
  c.lit(" ");
  clock(c, f);
  c.lit(" GMT");
  // Text left over after a full match also fails the parse.
  if (!c.ok || !c.s.empty()) return std::nullopt;
  return toUnix(f);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; two-digit years from 69 are 19xx.
std::optional<std::int64_t> rfc850(std::string_view text) {
  Cursor c{text};
  Fields f;
  c.name(kLongDays);
  c.lit(", ");
  f.day = c.num(2);
  c.lit("-");
  f.month = c.name(kMonths);
  c.lit("-");
  int yy = c.num(2);
  // 94 becomes 1994, 69 becomes 1969 and 68 becomes 2068.
  f.year = yy >= 69 ? 1900 + yy : 2000 + yy;
  c.lit(" ");
  clock(c, f);
  c.lit(" GMT");
  if (!c.ok || !c.s.empty()) return std::nullopt;
  return toUnix(f);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::int64_t> asctime(std::string_view text) {
  Cursor c{text};
  Fields f;
  c.name(kDays);
  c.lit(" ");
  f.month = c.name(kMonths);
  c.lit(" ");
  // A one-digit day is padded with a second space, dropped here; "Nov 16" has none to drop.
  if (c.ok && !c.s.empty() && c.s[0] == ' ') c.s.remove_prefix(1);
  f.day = c.num(0);
  c.lit(" ");
  clock(c, f);
  c.lit(" ");
  f.year = c.num(4);
  if (!c.ok || !c.s.empty()) return std::nullopt;
  return toUnix(f);
}

}  // namespace

std::string httpDate(std::int64_t unixSeconds) {
  sys_seconds t{seconds{unixSeconds}};
  // floor rounds down even before 1970, keeping the time of day non-negative: -1 gives 31 Dec
  // 1969, 23:59:59.
  auto dayPoint = floor<days>(t);
  year_month_day ymd{dayPoint};
  hh_mm_ss hms{t - dayPoint};
  weekday wd{dayPoint};
  char out[64];
  std::snprintf(out, sizeof out, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                std::string(kDays[wd.c_encoding()]).c_str(), static_cast<unsigned>(ymd.day()),
                std::string(kMonths[static_cast<unsigned>(ymd.month()) - 1]).c_str(),
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return out;
}

// What follows the day name differs in each form, so at most one can match, and each attempt
// starts again from the whole text.
std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  if (auto t = fixdate(text)) return t;
  if (auto t = rfc850(text)) return t;
  return asctime(text);
}

}  // namespace vintor::http
