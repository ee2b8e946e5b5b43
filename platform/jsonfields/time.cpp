/*
 * Turns RFC 3339 texts into a local date, a time of day and an offset, and back, without
 * converting to UTC. Parse goes from left to right with an index and checks the whole shape before
 * any range except the offset's, so a text with both kinds of fault reports the shape. AppendTo
 * rebuilds the text from the three stored parts and String wraps it.
 */
#include "platform/jsonfields/time.hpp"

#include <fmt/format.h>

#include "platform/text/text.hpp"

namespace zelctl::platform::jsonfields {

namespace {

// Exactly n digits starting at at, with no sign or space. The bounds are checked here, so callers
// may ask beyond the end of s.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

errors::Error parseError(std::string_view text, std::string_view reason) {
  return errors::New(fmt::format("parsing time {}: {}", text::Quote(text), reason));
}

}  // namespace

errors::Result<Time> Time::Parse(std::string_view s) {
  using namespace std::chrono;
  // In the condition below, the length test comes before the first direct index into s, so a short
  // text is refused without being read past its end.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // 2006-01-02T15:04:05
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::unexpected(parseError(s, "not an RFC 3339 date and time"));
  }
  size_t at = 19;
  std::int64_t nanos = 0;
  if (at < s.size() && s[at] == '.') {
    size_t start = ++at;
    int scale = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // Nine digits make whole nanoseconds. Later ones are passed over without being stored, so a
      // long fraction cannot overflow nanos.
      if (scale < 9) {
        nanos = nanos * 10 + (s[at] - '0');
        ++scale;
      }
      ++at;
    }
    if (at == start) return std::unexpected(parseError(s, "no digits after the decimal point"));
    // Scales up to nanoseconds: ".25" leaves nanos 25 and scale 2, and seven more factors of ten
    // make 250000000.
    for (; scale < 9; ++scale) nanos *= 10;
  }
  int offsetMinutes = 0;
  if (at < s.size() && s[at] == 'Z') {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh = 0, om = 0;
    if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om)) {
      return std::unexpected(parseError(s, "not an RFC 3339 time zone offset"));
    }
    if (oh > 23 || om > 59) return std::unexpected(parseError(s, "time zone offset out of range"));
    // The sign applies to the sum: -00:30 gives -30, whereas a sign put on the hours alone would
    // be lost with 00.
    offsetMinutes = (s[at] == '-' ? -1 : 1) * (oh * 60 + om);
    // The sign, two digits, the colon and two digits.
    at += 6;
  } else {
    return std::unexpected(parseError(s, "missing time zone offset"));
  }
  if (at != s.size()) return std::unexpected(parseError(s, "extra text after the time zone offset"));

  if (month < 1 || month > 12) return std::unexpected(parseError(s, "month out of range"));
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // ok() knows the length of each month and leap years, so 2023-02-29 and day 00 both end here.
  if (!date.ok()) return std::unexpected(parseError(s, "day out of range"));
  if (hour > 23) return std::unexpected(parseError(s, "hour out of range"));
  if (minute > 59) return std::unexpected(parseError(s, "minute out of range"));
  if (second > 59) return std::unexpected(parseError(s, "second out of range"));

  Time t;
  t.days_ = local_days(date);
  t.sinceMidnight_ = hours(hour) + minutes(minute) + seconds(second) + nanoseconds(nanos);
  t.offset_ = minutes(offsetMinutes);
  return t;
}

std::string Time::String() const {
  std::string out;
  AppendTo(out);
  return out;
}

void Time::AppendTo(std::string& out) const {
  using namespace std::chrono;
  const year_month_day date = Date();
  const hh_mm_ss<nanoseconds> tod(sinceMidnight_);
  // Written digit by digit: a listing writes thousands of times.
  char buf[40];
  char* at = buf;
  const auto put = [&](std::int64_t v, int width) {
    // Filled from the right, which pads with zeros: put(5, 2) writes 05. Digits beyond width would
    // be cut off, and v must not be negative.
    for (int i = width - 1; i >= 0; --i, v /= 10) at[i] = static_cast<char>('0' + v % 10);
    at += width;
  };
  put(static_cast<int>(date.year()), 4);  // Parse takes four digits, 0000 to 9999
  *at++ = '-';
  put(static_cast<unsigned>(date.month()), 2);
  *at++ = '-';
  put(static_cast<unsigned>(date.day()), 2);
  *at++ = 'T';
  put(tod.hours().count(), 2);
  *at++ = ':';
  put(tod.minutes().count(), 2);
  *at++ = ':';
  put(tod.seconds().count(), 2);
  if (std::int64_t frac = tod.subseconds().count(); frac != 0) {
    int width = 9;
    // Each zero dropped narrows the field. For .005 the value 5000000 becomes 5 with width 3, and
    // put restores the leading zeros.
    for (; frac % 10 == 0; frac /= 10) --width;
    *at++ = '.';
    put(frac, width);
  }
  if (offset_.count() == 0) {
    *at++ = 'Z';
  } else {
    // Split into hours and minutes without the sign, so that -30 is written as -00:30.
    const auto total = offset_.count() < 0 ? -offset_.count() : offset_.count();
    *at++ = offset_.count() < 0 ? '-' : '+';
    put(total / 60, 2);
    *at++ = ':';
    put(total % 60, 2);
  }
  out.append(buf, at);
}

}  // namespace zelctl::platform::jsonfields
