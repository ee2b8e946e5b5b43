#include <stdexcept>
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

errors::Result<std::chrono::system_clock::time_point> parseUpdated(const std::string& text) {
  using namespace std::chrono;
  int year, month, day, hour, minute, second, offHours, offMinutes;
  std::string fraction, sign;
  const bool matched = RE2::FullMatch(text, updatedPattern(), &year, &month, &day, &hour, &minute, &second, &fraction,
                                      &sign, &offHours, &offMinutes);
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // A date that does not exist (February 30) is refused, not rolled over.
  if (!matched || !date.ok() || hour > 23 || minute > 59 || second > 59) {
    return errors::Unexpected(
        fmt::format("parsing time {} as {}: cannot parse", platform::text::Quote(text), platform::text::Quote(kUpdatedLayout)));
  }
  fraction.resize(9, '0');
  const auto local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + nanoseconds(std::stoll(fraction));
  const auto offset = hours(offHours) + minutes(offMinutes);
  return time_point_cast<system_clock::duration>(sign == "+" ? local - offset : local + offset);
}

std::string member(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return "";
  if (!it->is_string()) throw std::invalid_argument(fmt::format("member \"{}\" is not a string", key));
  return it->get<std::string>();
}

}  // namespace

errors::Result<std::vector<HelmRelease>> decodeHelmReleases(std::string_view json) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return errors::Unexpected(fmt::format("failed to decode helm release listing: {}", e.what()));
  }
  if (!doc.is_array()) return errors::Unexpected("failed to decode helm release listing: not a JSON array");
  std::vector<HelmRelease> releases;
  try {
    for (const auto& entry : doc) {
      if (!entry.is_object()) return errors::Unexpected("failed to decode helm release listing: an entry is not an object");
      HelmRelease r{member(entry, "name"),        member(entry, "namespace"), member(entry, "chart"),
                    member(entry, "status"),      member(entry, "app_version"), member(entry, "revision"), {}};
      if (std::string updated = member(entry, "updated"); !updated.empty()) {
        auto when = parseUpdated(updated);
        if (!when) return errors::Unexpected(when.error());
        r.Updated = *when;
      }
      releases.push_back(std::move(r));
    }
  } catch (const std::exception& e) {
    return errors::Unexpected(fmt::format("failed to decode helm release listing: {}", e.what()));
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
  if (auto run = platform::process::Run(cmd, ctx.Done()); !run) return errors::Unexpected(run.error());
  return decodeHelmReleases(listing);
}

}  // namespace zelctl::helmfile
