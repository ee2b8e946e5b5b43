#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace zelctl::platform::jsonfields {

// A point in time as RFC 3339 texts carry it: the wall-clock date and time
// with the offset it was given in. The date and the text come back in that
// same offset, so a record read and written again keeps its times.
class Time {
 public:
  // The zero time: 0001-01-01T00:00:00Z.
  Time() = default;

  // "2006-01-02T15:04:05Z", "2006-01-02T15:04:05.25+01:00": upper-case "T"
  // and "Z", a fraction of any length after "." (digits past the ninth are
  // dropped), an offset of at most 23:59. Failures read
  //   parsing time "TEXT": <reason>
  static errors::Result<Time> Parse(std::string_view text);

  // The RFC 3339 text: the fraction of the second only when it is not
  // zero, without trailing zeros; "Z" for a zero offset.
  std::string String() const;
  // Appends String() to out.
  void AppendTo(std::string& out) const;

  // The calendar date in the time's own offset.
  std::chrono::year_month_day Date() const { return std::chrono::year_month_day(days_); }
  std::chrono::nanoseconds TimeOfDay() const { return sinceMidnight_; }
  // East of UTC.
  std::chrono::minutes Offset() const { return offset_; }

  bool IsZero() const { return *this == Time(); }

  friend bool operator==(const Time&, const Time&) = default;

 private:
  std::chrono::local_days days_ = std::chrono::local_days(std::chrono::year(1) / 1 / 1);
  std::chrono::nanoseconds sinceMidnight_{0};
  std::chrono::minutes offset_{0};
};

}  // namespace zelctl::platform::jsonfields
