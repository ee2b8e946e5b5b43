#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "pkg/helmfile/applier.hpp"
#include "platform/process/process.hpp"
#include "platform/text/text.hpp"

namespace zelctl::helmfile {
namespace {

constexpr char kUpdatedLayout[] = "2006-01-02 15:04:05.999999999 -0700 MST";

// Helm prints "2023-03-05 14:07:09.5 +0100 CET"; newer versions print the
// numeric offset again in place of the zone abbreviation.
const RE2& updatedPattern() {
  static const RE2 pattern(
      R"((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))? ([+-])(\d{2})(\d{2}) (?:[A-Z][A-Za-z]{2,4}|[+-]\d{2,4}))");
  return pattern;
}

std::optional<std::chrono::system_clock::time_point> parseUpdated(const std::string& text) {
  using namespace std::chrono;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offHours = 0, offMinutes = 0;
  std::string fraction, sign;
  const bool matched = RE2::FullMatch(text, updatedPattern(), &year, &month, &day, &hour, &minute, &second, &fraction,
                                      &sign, &offHours, &offMinutes);
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // A date that does not exist (February 30) is refused, not rolled over.
  if (!matched || !date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  fraction.resize(9, '0');
  const sys_seconds local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  const auto offset = hours(offHours) + minutes(offMinutes);
  const sys_seconds utc = sign == "+" ? local - offset : local + offset;
  // The clock counts nanoseconds in 64 bits, from 1677 to 2262; a time
  // outside that has no value here and is refused like an impossible date.
  constexpr auto first = ceil<seconds>(system_clock::time_point::min());
  constexpr auto last = floor<seconds>(system_clock::time_point::max()) - seconds(1);
  if (utc < first || utc > last) return std::nullopt;
  return system_clock::time_point(utc) + nanoseconds(std::stoll(fraction));
}

// ---- where a value stands in the listing, for messages ----

// "line L, column C" of a byte offset (both from 1; columns count characters).
std::string positionOf(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size();) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
      ++i;
      continue;
    }
    i += std::max<std::size_t>(1, platform::text::DecodeRune(text.substr(i)).size);
    ++column;
  }
  return fmt::format("line {}, column {}", line, column);
}

// Finds values in a text that the JSON parser has accepted, so that a value
// of the wrong kind can be reported where it stands.
class Locator {
 public:
  explicit Locator(std::string_view text) : text_(text) {}

  // The document's value, after a byte order mark and white space.
  std::size_t Root() const { return skipSpace(text_.starts_with("\xEF\xBB\xBF") ? 3 : 0); }

  // The entries of the array that starts at at.
  std::vector<std::size_t> Entries(std::size_t at) const {
    std::vector<std::size_t> entries;
    for (std::size_t i = skipSpace(at + 1); i < text_.size() && text_[i] != ']';) {
      entries.push_back(i);
      i = skipSpace(skipValue(i));
      if (i < text_.size() && text_[i] == ',') i = skipSpace(i + 1);
    }
    return entries;
  }

  // The value of the last member named key of the object that starts at at
  // (a repeated member counts by its last value, as the parser reads it).
  std::size_t Member(std::size_t at, std::string_view key) const {
    std::size_t found = at;
    for (std::size_t i = skipSpace(at + 1); i < text_.size() && text_[i] == '"';) {
      const std::size_t keyEnd = skipValue(i);
      const std::size_t value = skipSpace(skipSpace(keyEnd) + 1);  // past the ':'
      if (keyText(text_.substr(i, keyEnd - i)) == key) found = value;
      i = skipSpace(skipValue(value));
      if (i < text_.size() && text_[i] == ',') i = skipSpace(i + 1);
    }
    return found;
  }

 private:
  std::size_t skipSpace(std::size_t i) const {
    while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r')) ++i;
    return i;
  }

  // The offset just past the value that starts at i.
  std::size_t skipValue(std::size_t i) const {
    int depth = 0;
    for (; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '"') {
        for (++i; i < text_.size() && text_[i] != '"'; ++i) {
          if (text_[i] == '\\') ++i;
        }
        if (depth == 0) return i + 1;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (depth == 0) return i;
        if (--depth == 0) return i + 1;
      } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
        return i;
      }
    }
    return i;
  }

  static std::string keyText(std::string_view token) {
    if (token.find('\\') == std::string_view::npos) return std::string(token.substr(1, token.size() - 2));
    const nlohmann::json key = nlohmann::json::parse(token, nullptr, false);
    return key.is_string() ? key.get<std::string>() : std::string();
  }

  std::string_view text_;
};

std::string_view kindOf(const nlohmann::json& value) {
  if (value.is_object()) return "an object";
  if (value.is_array()) return "a list";
  if (value.is_string()) return "a text";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  return "null";
}

// A character as the messages show it: 'o', '\n', '\xff'.
std::string characterAt(std::string_view text, std::size_t offset) {
  const platform::text::DecodedRune r = platform::text::DecodeRune(text.substr(offset));
  if (r.rune == '\'') return "'\\''";
  std::string quoted = platform::text::Quote(text.substr(offset, r.size));
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

// The parser's failure as a sentence of our own. The parser counts the
// characters it has read, up to and including the one it could not take.
std::string syntaxError(std::string_view text, std::size_t read) {
  if (read == 0 || read > text.size()) {
    return fmt::format("unexpected end of JSON input at {}", positionOf(text, text.size()));
  }
  return fmt::format("invalid character {} at {}", characterAt(text, read - 1), positionOf(text, read - 1));
}

// A number too large for the parser, looked up by its text.
std::string overflowError(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      continue;
    }
    if (text[i] != '-' && (text[i] < '0' || text[i] > '9')) continue;
    const std::size_t end = text.find_first_not_of("0123456789+-.eE", i);
    const std::string number(text.substr(i, end - i));
    if (!std::isfinite(std::strtod(number.c_str(), nullptr))) {
      return fmt::format("number {} out of range at {}", number, positionOf(text, i));
    }
    i += number.size() - 1;
  }
  return fmt::format("number out of range at {}", positionOf(text, 0));
}

}  // namespace

errors::Result<std::vector<HelmRelease>> decodeHelmReleases(std::string_view json) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json);
  } catch (const nlohmann::json::parse_error& e) {
    return errors::Unexpected(syntaxError(json, e.byte));
  } catch (const nlohmann::json::exception&) {
    return errors::Unexpected(overflowError(json));
  }

  const Locator locate(json);
  const std::size_t root = locate.Root();
  if (!doc.is_array()) {
    return errors::Unexpected(fmt::format("expected a list of releases, found {} at {}", kindOf(doc),
                                          positionOf(json, root)));
  }
  std::vector<std::size_t> entries;  // looked up on the first problem only
  auto entryAt = [&](std::size_t i) {
    if (entries.empty()) entries = locate.Entries(root);
    return i < entries.size() ? entries[i] : root;
  };

  std::vector<HelmRelease> releases;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const nlohmann::json& entry = doc[i];
    if (!entry.is_object()) {
      return errors::Unexpected(fmt::format("expected a release, found {} at {}", kindOf(entry),
                                            positionOf(json, entryAt(i))));
    }
    std::optional<std::string> problem;
    auto member = [&](const char* key) -> std::string {
      auto it = entry.find(key);
      if (problem || it == entry.end() || it->is_null()) return "";
      if (it->is_string()) return it->get<std::string>();
      problem = fmt::format("expected a text for \"{}\", found {} at {}", key, kindOf(*it),
                            positionOf(json, locate.Member(entryAt(i), key)));
      return "";
    };
    HelmRelease r{member("name"),   member("namespace"),   member("chart"),   member("status"),
                  member("app_version"), member("revision"), {}};
    const std::string updated = member("updated");
    if (problem) return errors::Unexpected(*problem);
    if (!updated.empty()) {
      auto when = parseUpdated(updated);
      if (!when) {
        return errors::Unexpected(fmt::format("expected a time like {} for \"updated\", found {} at {}",
                                              platform::text::Quote(kUpdatedLayout), platform::text::Quote(updated),
                                              positionOf(json, locate.Member(entryAt(i), "updated"))));
      }
      r.Updated = *when;
    }
    releases.push_back(std::move(r));
  }
  return releases;
}

errors::Result<std::vector<HelmRelease>> listHelmReleases(const platform::context::Context& ctx,
                                                          const std::string& helmBinary, std::ostream& out,
                                                          const std::vector<std::string>& extraArgs) {
  platform::process::Command cmd;
  cmd.program = helmBinary;
  cmd.args = {"list", "--all-namespaces", "-o", "json"};
  cmd.args.insert(cmd.args.end(), extraArgs.begin(), extraArgs.end());
  std::string listing;
  cmd.stdout_writer = [&listing](std::string_view s) { listing.append(s); };
  cmd.stderr_writer = [&out](std::string_view s) {
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
    out.flush();
  };
  // An interrupt reads as one, not as the kill it made: a listing is neither
  // started once the context is cancelled nor reported as "signal: killed".
  if (auto err = ctx.Err()) return errors::Unexpected(*err);
  if (auto run = platform::process::Run(cmd, ctx.Done()); !run) {
    const auto* status = run.error().As<platform::process::ExitStatus>();
    if (status != nullptr && status->signal == SIGKILL) {
      if (auto err = ctx.Err()) return errors::Unexpected(*err);
    }
    return errors::Unexpected(run.error());
  }
  return decodeHelmReleases(listing);
}

}  // namespace zelctl::helmfile
