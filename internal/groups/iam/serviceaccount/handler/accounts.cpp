/*
 * Finds, shows, lists and deletes service accounts through the control plane client, and renders
 * them as text or JSON. Every manager operation runs the prerequisite checks first and returns
 * their error before a request for accounts is made. Operations on a single account then pass the
 * typed text to lookup, which turns it into the UUID that the get or delete call needs. The
 * purpose given to lookup decides whether a shared name may be settled in a selector or ends in an
 * error. Failures travel back as Result values, worded with the text the user typed.
 */
#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "internal/groups/iam/serviceaccount/handler/handler.hpp"
#include "internal/tui/prompt/prompt.hpp"
#include "internal/tui/selector/selector.hpp"
#include "internal/tui/tables/serviceaccounts/table.hpp"
#include "internal/tui/tui.hpp"
#include "platform/fs/output_stream.hpp"
#include "platform/jsonfields/fields.hpp"
#include "platform/log/log.hpp"
#include "platform/term/style.hpp"
#include "platform/text/text.hpp"

namespace zelctl::handler {

namespace errors = platform::errors;
using errors::Result;
using controlplane::serviceaccounts::providers::ListFilters;
using platform::text::Quote;

namespace {

errors::Error notIdentified(const std::string& text) {
  return errors::New(fmt::format("{} service account not identified", Quote(text)));
}

std::string retrieveFailed(const std::string& text) {
  return fmt::format("could not retrieve the service account {}", Quote(text));
}

std::string textOrEmpty(const std::optional<std::string>& s) { return s ? *s : ""; }

std::string uuidOrNil(const std::optional<UUID>& id) { return id ? id->String() : "<nil>"; }

// An absent time falls back to a default-built Time, which prints as 0001/01/01 rather than as a
// blank.
std::string dateOrZero(const std::optional<platform::jsonfields::Time>& t) {
  return FormatDate(t ? *t : platform::jsonfields::Time());
}

}  // namespace

// Takes the calendar day in the offset the time carries, without converting to UTC:
// 2024-03-07T23:30:00-05:00 gives 2024/03/07, although it is already 8 March in UTC.
std::string FormatDate(const platform::jsonfields::Time& t) {
  const std::chrono::year_month_day date = t.Date();
  return fmt::format("{:04}/{:02}/{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// No accounts encode as null, not as an empty array, and the text ends in a line break either way.
// Callers that parse the output must accept both shapes.
std::string EncodeAccounts(const std::vector<ServiceAccount>& accounts) {
  if (accounts.empty()) return "null\n";
  // One account at a time: a tree of every account at once costs more to
  // build and free than the text it becomes.
  std::string out = "[";
  for (const ServiceAccount& a : accounts) {
    // The text starts as a lone bracket, so a size above 1 means an account has been written and a
    // comma is due.
    if (out.size() > 1) out += ',';
    out += platform::jsonfields::Marshal(a);
  }
  out += "]\n";
  return out;
}

// Chooses JSON only for the exact word "json"; every other format, "JSON" included, gives the text
// block. JSON ends in a line break and the text block does not. A null account is an error in both
// forms, and showValue applies to the text values alone.
Result<std::string> format(std::string_view outputFormat, const ServiceAccount* account,
                           const std::function<std::string(std::string_view)>& showValue) {
  if (account == nullptr) return errors::Unexpected("invalid service account was selected");
  if (outputFormat == "json") return platform::jsonfields::Marshal(*account) + "\n";

  const ServiceAccount& a = *account;
  const std::pair<const char*, std::string> fields[] = {
      {"Name: ", textOrEmpty(a.Name)},
      {"Client ID: ", uuidOrNil(a.Id)},
      {"Owning Team ID: ", uuidOrNil(a.Owner)},
      {"Validity: ", fmt::format("{}", a.CredentialLifetime.value_or(0))},
      {"Scopes: ", platform::text::Join(a.Scopes.value_or(std::vector<std::string>{}), ",")},
      {"Authentication Type: ", textOrEmpty(a.AuthenticationType)},
      {"Expiration: ", dateOrZero(a.CredentialsExpiringOn)},
      {"Updated On: ", dateOrZero(a.UpdatedOn)},
  };
  // Tabs would make the padding uneven; the padding counts what shows.
  std::vector<std::string> lines;
  int widest = 0;
  // Label and value are copied out of the const array, so the value can be edited in place here.
  for (auto [label, value] : fields) {
    // The search resumes four characters on, past the blanks just put in, so "x\ty" becomes "x
    // y" in one step.
    for (std::size_t at = value.find('\t'); at != std::string::npos; at = value.find('\t', at + 4)) {
      value.replace(at, 1, "    ");
    }
    std::string& line = lines.emplace_back(label);
    line += showValue ? showValue(value) : value;
    widest = std::max(widest, platform::term::Width(line));
  }
  // Padding needs a second pass because the widest line is known only after all are built. With
  // "Expiration: 0001/01/01" widest at 22 columns, "Name: a" takes 15 blanks. The difference
  // cannot be negative, since widest is the maximum of these same widths.
  for (std::string& line : lines) line.append(static_cast<std::size_t>(widest - platform::term::Width(line)), ' ');
  return platform::text::Join(lines, "\n");
}

// The interactive form dereferences SpinnerProps as well as StdErr, so both must be set by then;
// the other form needs neither.
Result<void> ServiceAccountManager::runChecks(const platform::context::Context& ctx, bool interactive) {
  Options& o = *options_;
  if (interactive) return preflight::RunChecksWithSpinner(ctx, *o.StdErr, o.Checks, *o.SpinnerProps);
  return preflight::RunChecks(o.Checks);
}

// Each label joins name and identifier, as in "twin (<id>)", so accounts that share a name stay
// distinct, and the map leads from the chosen label back to its identifier.
Result<UUID> ServiceAccountManager::listAndSelectServiceAccounts(const platform::context::Context& ctx,
                                                                 const std::vector<ServiceAccount>& accounts) {
  Options& o = *options_;
  std::map<std::string, UUID> byOption;
  tui::selector::Props props;
  for (const ServiceAccount& a : accounts) {
    const UUID id = a.Id.value_or(UUID());
    std::string option = fmt::format("{} ({})", textOrEmpty(a.Name), id.String());
    byOption.emplace(option, id);
    props.Options.push_back(std::move(option));
  }
  auto chosen = tui::selector::New(ctx, props, *o.StdErr, o.StdIn);
  if (!chosen) return errors::Unexpected(chosen.error());
  // Relies on the selector returning one of the labels it was given; at() throws for a text that
  // is not in the map.
  return byOption.at(*chosen);
}

// Text that parses as a UUID is returned at once, with no request and no check that the account
// exists; that is left to the caller's get or delete. Other text is used as a name filter for a
// listing.
Result<UUID> ServiceAccountManager::lookup(const platform::context::Context& ctx, const std::string& text,
                                           lookupFor purpose) {
  if (auto id = UUID::Parse(text)) return *id;
  const bool interactive = purpose == lookupFor::Delete || purpose == lookupFor::Show;
  auto listed = options_->ZelkorClient->ListServiceAccounts(ctx, ListFilters{text});
  if (!listed) {
    if (interactive) return errors::Unexpected(errors::Wrap(retrieveFailed(text), listed.error()));
    return errors::Unexpected(errors::Wrap(notIdentified(text).Text(), listed.error()));
  }
  std::vector<ServiceAccount> named;
  // An account without an identifier cannot be fetched or deleted, so it is dropped before
  // counting. Two matches of which one lacks an identifier therefore count as a single match.
  std::copy_if(listed->begin(), listed->end(), std::back_inserter(named),
               [](const ServiceAccount& a) { return a.Id.has_value(); });
  if (named.size() == 1) return *named.front().Id;
  if (named.empty()) {
    if (purpose == lookupFor::Show) {
      return errors::Unexpected(fmt::format("{} service account not found", Quote(text)));
    }
    return errors::Unexpected(notIdentified(text));
  }
  // Without prompts nobody can choose between accounts of the same name, so the call fails instead
  // of picking one.
  if (!interactive) {
    return errors::Unexpected("ambiguous service account name, use the service account identifier instead");
  }
  platform::log::LoggerFromContext(ctx)->Info(
      fmt::format("Select the service-account you would like to {}, press enter after.",
                  purpose == lookupFor::Delete ? "delete" : "describe"));
  auto chosen = listAndSelectServiceAccounts(ctx, named);
  if (!chosen) return errors::Unexpected(errors::Wrap(retrieveFailed(text), chosen.error()));
  return chosen;
}

// The question names the resolved identifier, not the typed text, so after a shared name the user
// sees which account is about to go.
Result<void> ServiceAccountManager::Delete(const platform::context::Context& ctx, const std::string& account) {
  Options& o = *options_;
  if (auto checked = runChecks(ctx, true); !checked) return checked;
  auto id = lookup(ctx, account, lookupFor::Delete);
  if (!id) return errors::Unexpected(id.error());
  auto answer = tui::prompt::New(
      ctx,
      {.Placeholder = "Y/n",
       .Focus = true,
       .Message = fmt::format("Do you wish to delete service account {}? Y/n", Quote(id->String()))},
      *o.StdErr, o.StdIn);
  const errors::Error refused =
      errors::New("could not delete the service account, no valid response was detected. Please try again");
  if (!answer) return errors::Unexpected(tui::Instead(refused, answer.error()));
  // An empty answer counts as yes, as the capital Y in "Y/n" suggests. "Y" passes through the
  // lower-casing, while "yes" is refused like any other text.
  if (!answer->empty() && platform::text::ToLower(*answer) != "y") return errors::Unexpected(refused);
  return o.ZelkorClient->DeleteServiceAccount(ctx, *id);
}

Result<void> ServiceAccountManager::DeleteNoPrompts(const platform::context::Context& ctx, const std::string& account) {
  if (auto checked = runChecks(ctx, false); !checked) return checked;
  auto id = lookup(ctx, account, lookupFor::DeleteNoPrompts);
  if (!id) return errors::Unexpected(id.error());
  return options_->ZelkorClient->DeleteServiceAccount(ctx, *id);
}

Result<std::string> ServiceAccountManager::Show(const platform::context::Context& ctx, const std::string& account,
                                                const std::string& outputFormat) {
  if (auto checked = runChecks(ctx, true); !checked) return errors::Unexpected(checked.error());
  auto id = lookup(ctx, account, lookupFor::Show);
  if (!id) return errors::Unexpected(id.error());
  auto found = options_->ZelkorClient->GetServiceAccount(ctx, *id);
  if (!found) return errors::Unexpected(errors::Wrap(retrieveFailed(account), found.error()));
  return format(outputFormat, &*found, options_->ShowValue);
}

// Gives JSON whatever Options::Format says, and passes the client's error on without the wrapping
// that Show adds.
Result<std::string> ServiceAccountManager::ShowNoPrompts(const platform::context::Context& ctx,
                                                         const std::string& account) {
  if (auto checked = runChecks(ctx, false); !checked) return errors::Unexpected(checked.error());
  auto id = lookup(ctx, account, lookupFor::ShowNoPrompts);
  if (!id) return errors::Unexpected(id.error());
  auto found = options_->ZelkorClient->GetServiceAccount(ctx, *id);
  if (!found) return errors::Unexpected(found.error());
  return format("json", &*found);
}

// JSON goes to out, while the interactive table is drawn on StdErr, so out receives nothing in
// table mode.
Result<void> ServiceAccountManager::List(const platform::context::Context& ctx, std::ostream& out) {
  Options& o = *options_;
  if (auto checked = runChecks(ctx, true); !checked) return checked;
  auto accounts = o.ZelkorClient->ListServiceAccounts(ctx, std::nullopt);
  if (!accounts) return errors::Unexpected(accounts.error());
  if (o.Format == "json") {
    const std::string encoded = EncodeAccounts(*accounts);
    out.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
    return platform::fs::FlushStream(out, "standard output");
  }
  // The accounts are moved into the table's properties, so they must not be read after this point.
  return tui::tables::serviceaccounts::RenderWithProps(
      ctx, {.PageSize = o.PageSize, .Filtered = true, .Focused = true, .List = std::move(*accounts)}, *o.StdErr,
      o.StdIn);
}

Result<std::vector<ServiceAccount>> ServiceAccountManager::ListNoPrompts(const platform::context::Context& ctx) {
  if (auto checked = runChecks(ctx, false); !checked) return errors::Unexpected(checked.error());
  return options_->ZelkorClient->ListServiceAccounts(ctx, std::nullopt);
}

}  // namespace zelctl::handler
