/*
 * Checks Time from outside through Parse, String and the accessors. One table covers accepted
 * texts with their rewritten form, date and offset; the other pairs each refused text with its
 * full error message.
 */
#include "platform/jsonfields/time.hpp"

#include <gtest/gtest.h>

namespace zelctl::platform::jsonfields {
namespace {

using namespace std::chrono;

TEST(Time, ReadsAndWritesInItsOwnOffset) {
  // in and out are kept apart because writing normalizes: a fraction loses its trailing zeros and
  // its digits past the ninth, and +00:00 becomes Z.
  struct Case {
    const char* in;
    const char* out;
    year_month_day date;
    int offsetMinutes;
  };
  // The offsets are in minutes with their sign, so +23:59 is 23 * 60 + 59 = 1439. The years 0000
  // and 9999 are the ends of what four digits can say.
  const Case cases[] = {
      {"2024-03-05T14:07:09Z", "2024-03-05T14:07:09Z", 2024y / 3 / 5, 0},
      {"2024-03-05T14:07:09.500Z", "2024-03-05T14:07:09.5Z", 2024y / 3 / 5, 0},
      {"2024-03-05T14:07:09.000Z", "2024-03-05T14:07:09Z", 2024y / 3 / 5, 0},
      {"2024-03-05T14:07:09.123456789123Z", "2024-03-05T14:07:09.123456789Z", 2024y / 3 / 5, 0},
      {"2024-03-05T23:30:00-05:00", "2024-03-05T23:30:00-05:00", 2024y / 3 / 5, -300},
      {"2024-03-06T00:30:00+01:00", "2024-03-06T00:30:00+01:00", 2024y / 3 / 6, 60},
      {"2024-03-06T00:30:00+00:00", "2024-03-06T00:30:00Z", 2024y / 3 / 6, 0},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z", 2024y / 2 / 29, 0},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", 1y / 1 / 1, 0},
      {"9999-12-31T23:59:59.005+05:30", "9999-12-31T23:59:59.005+05:30", 9999y / 12 / 31, 330},
      {"0000-01-01T00:00:00.000000001-00:30", "0000-01-01T00:00:00.000000001-00:30", 0y / 1 / 1, -30},
      {"2024-10-20T10:20:30.120+23:59", "2024-10-20T10:20:30.12+23:59", 2024y / 10 / 20, 1439},
  };
  for (const auto& c : cases) {
    auto t = Time::Parse(c.in);
    // Stops at the first text refused, because t is dereferenced below.
    ASSERT_TRUE(t) << c.in << ": " << t.error().Text();
    EXPECT_EQ(t->String(), c.out) << c.in;
    // The date stays in the given offset. 2024-03-05T23:30:00-05:00 is already 6 March in UTC, but
    // the 5th is expected.
    EXPECT_EQ(t->Date(), c.date) << c.in;
    EXPECT_EQ(t->Offset(), minutes(c.offsetMinutes)) << c.in;
  }
  // The zero time written out and the default-constructed one must agree in both directions, or a
  // record's unset time would not survive being written and read.
  EXPECT_TRUE(Time::Parse("0001-01-01T00:00:00Z")->IsZero());
  EXPECT_EQ(Time().String(), "0001-01-01T00:00:00Z");
}

TEST(Time, RefusesWhatIsNotRFC3339) {
  // The wording is compared in full, so these rows also fix which check speaks first. A comma
  // before the fraction and a lower-case z are both reported as a missing offset, since Parse
  // looks for nothing else there. The range rows are well formed and wrong in one part only;
  // second 60 is among them, so leap seconds are refused.
  const std::pair<const char*, const char*> cases[] = {
      {"", R"(parsing time "": not an RFC 3339 date and time)"},
      {"2024-03-05", R"(parsing time "2024-03-05": not an RFC 3339 date and time)"},
      {"2024-03-05 14:07:09Z", R"(parsing time "2024-03-05 14:07:09Z": not an RFC 3339 date and time)"},
      {"2024-03-05t14:07:09Z", R"(parsing time "2024-03-05t14:07:09Z": not an RFC 3339 date and time)"},
      {"2024-03-05T14:07:09", R"(parsing time "2024-03-05T14:07:09": missing time zone offset)"},
      {"2024-03-05T14:07:09z", R"(parsing time "2024-03-05T14:07:09z": missing time zone offset)"},
      {"2024-03-05T14:07:09.Z", R"(parsing time "2024-03-05T14:07:09.Z": no digits after the decimal point)"},
      {"2024-03-05T14:07:09,5Z", R"(parsing time "2024-03-05T14:07:09,5Z": missing time zone offset)"},
      {"2024-03-05T14:07:09+0100", R"(parsing time "2024-03-05T14:07:09+0100": not an RFC 3339 time zone offset)"},
      {"2024-03-05T14:07:09+24:00", R"(parsing time "2024-03-05T14:07:09+24:00": time zone offset out of range)"},
      {"2024-03-05T14:07:09Zx", R"(parsing time "2024-03-05T14:07:09Zx": extra text after the time zone offset)"},
      {"2024-13-05T14:07:09Z", R"(parsing time "2024-13-05T14:07:09Z": month out of range)"},
      {"2023-02-29T14:07:09Z", R"(parsing time "2023-02-29T14:07:09Z": day out of range)"},
      {"2024-03-05T24:00:00Z", R"(parsing time "2024-03-05T24:00:00Z": hour out of range)"},
      {"2024-03-05T14:60:09Z", R"(parsing time "2024-03-05T14:60:09Z": minute out of range)"},
      {"2024-03-05T14:07:60Z", R"(parsing time "2024-03-05T14:07:60Z": second out of range)"},
  };
  for (const auto& [in, want] : cases) {
    auto t = Time::Parse(in);
    // A text accepted by mistake has no error to read, so the test must stop before the next line.
    ASSERT_FALSE(t) << in;
    EXPECT_EQ(t.error().Text(), want);
  }
}

}  // namespace
}  // namespace zelctl::platform::jsonfields
