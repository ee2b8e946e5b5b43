/*
 * Builds the `delete`, `describe` and `list` commands for existing service accounts. Each command
 * keeps its flag values in one shared options object, which its pre-run fills and checks and its
 * run step then reads. The pre-run has to come first, because it reads the global flags and
 * settles the server address for the region. The run step makes a new account manager through
 * newHandler, calls it with or without prompts, and, for `describe` and `list`, sends the result
 * through a ResultWriter that adapts it to a terminal.
 */
#include "cmd/iam/serviceaccount/commands.hpp"

#include <cstdint>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "cmd/common/common.hpp"
#include "cmd/iam/serviceaccount/common/common.hpp"
#include "cmd/runctx/runctx.hpp"
#include "internal/controlplane/manager.hpp"
#include "internal/logging/logging.hpp"
#include "platform/term/io.hpp"

namespace zelctl::cmd::iam::serviceaccount {

namespace cli = platform::cli;
namespace errors = platform::errors;
using errors::Result;

namespace {

// Has no output field, unlike the other two, because `delete` prints no result. That is why its
// prepare step calls ReadGlobalFlagsInto directly and not readGlobalsAndOutput.
struct deleteCommandOptions {
  std::string zcpRegion;
  std::string apiKey;
  std::string server;
  bool noPrompt = false;
  std::string serviceAccountIdentifier;
};

// Has no account identifier, so namedPreRun does not fit it and `list` does its own checks.
struct listCommandOptions {
  std::string zcpRegion;
  std::string apiKey;
  std::string server;
  bool noPrompt = false;
  // Holds the value of --log-format; exactly "json" selects JSON, and in the listing without
  // prompts anything else gives text.
  std::string output;
  // The same default is given again where --page-size is defined, so the two have to be changed
  // together.
  std::int64_t pageSize = 20;
};

struct showCommandOptions {
  std::string zcpRegion;
  std::string apiKey;
  std::string server;
  std::string serviceAccountIdentifier;
  std::string output;
  bool noPrompt = false;
};

// The prepare steps run twice, once when the command is built and once in its pre-run. This test
// keeps the second pass from defining the same flag again.
bool hasOwnFlag(cli::Command& cmd, std::string_view name) {
  for (const cli::Flag* flag : cmd.Flags().All()) {
    if (flag->Name == name) return true;
  }
  return false;
}

// --name of delete and describe: a name or an identifier.
void defineName(cli::Command& cmd, std::string& field) {
  if (!hasOwnFlag(cmd, "name")) cmd.Flags().StringVarP(&field, "name", "n", "", "The name of the service account.");
}

// The global flags, then --log-format, which chooses the output of list
// and describe.
template <typename Options>
Result<void> readGlobalsAndOutput(cli::Command& cmd, Options& o) {
  if (auto read = cmd::common::ReadGlobalFlagsInto(cmd, o); !read) return read;
  auto format = cmd.Flags().GetString("log-format");
  if (!format) return errors::Unexpected(format.error());
  o.output = *format;
  return {};
}

// The templates rely on field names alone: an options type needs zcpRegion and server here, and
// output as well for readGlobalsAndOutput.
template <typename Options>
void switchRegion(Options& o) {
  // The old address is moved into the call and the field gets the result, so server must not be
  // read in between.
  o.server = cmd::common::ServerFor(o.zcpRegion, std::move(o.server));
}

// After prepare, the pre-run of a command that names one account: the
// first argument as the name, every problem at once, the region.
template <typename Options>
Result<void> namedPreRun(Options& o, const std::vector<std::string>& args) {
  // A --name flag wins over the argument: with `--name a b` the account is "a". Arguments after
  // the first are not looked at.
  if (!args.empty() && o.serviceAccountIdentifier.empty()) o.serviceAccountIdentifier = args.front();
  // Problems are gathered and not returned one by one, so a user can mend them all in one go. They
  // are reported in the order of the checks: name, address, key.
  std::vector<errors::Error> problems;
  if (o.serviceAccountIdentifier.empty()) problems.push_back(cmd::common::NotPassed("name"));
  if (o.server.empty()) problems.push_back(cmd::common::NotPassed("api-url"));
  if (auto valid = cmd::common::ValidateAPITokenFlag(o.apiKey); !valid) problems.push_back(valid.error());
  if (!problems.empty()) return errors::Unexpected(errors::Aggregate(problems));
  // Comes after the checks, so a missing --api-url is reported even when a region was given.
  switchRegion(o);
  return {};
}

// The run steps' common part: one API-key check, the default client, the
// handler over the command's streams, its text values shown as showValue says.
handler::ServiceAccountManager newHandler(cli::Command& cmd, const std::string& server, const std::string& apiKey,
                                          std::string format = "", std::int64_t pageSize = 0,
                                          std::function<std::string(std::string_view)> showValue = {}) {
  // Made anew for each run, because the server, key and streams are known only once the pre-run
  // has finished.
  auto options = std::make_shared<handler::Options>();
  options->Format = std::move(format);
  options->PageSize = pageSize;
  options->ZelkorClient = controlplane::Default(server, apiKey);
  options->Checks = {cmd::common::APIKeyCheck(RunContext(cmd))};
  // Prompts go to the error stream, which leaves standard output to the result alone and lets it
  // be piped.
  options->StdErr = platform::term::Output(cmd.ErrOrStderr());
  options->StdIn = platform::term::Input(cmd.InOrStdin());
  options->ShowValue = std::move(showValue);
  return handler::New(std::move(options));
}

// The group ID set here has to match a group registered on the parent command for the help to list
// the leaf under it.
std::shared_ptr<cli::Command> newLeaf(std::string use, std::string shortText) {
  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = std::move(use);
  cmd->Short = std::move(shortText);
  cmd->GroupID = "service-accounts";
  cmd->SilenceUsage = true;
  return cmd;
}

}  // namespace

std::shared_ptr<cli::Command> deleteCmd() {
  auto cmd = newLeaf("delete", "Delete a service account from the Zelkor Control Plane");
  // The flags write into this object through plain pointers. The lambdas stored in the command
  // share its ownership, which keeps those pointers valid for as long as the command holds them.
  auto o = std::make_shared<deleteCommandOptions>();
  auto prepare = [o](cli::Command& self) -> Result<void> {
    defineName(self, o->serviceAccountIdentifier);
    return cmd::common::ReadGlobalFlagsInto(self, *o);
  };
  cmd->PreRunE = [o, prepare](cli::Command& self, const std::vector<std::string>& args) -> Result<void> {
    // Reads the global flags before namedPreRun looks at the fields they fill.
    if (auto prepared = prepare(self); !prepared) return prepared;
    return namedPreRun(*o, args);
  };
  cmd->RunE = [o](cli::Command& self, const std::vector<std::string>&) -> Result<void> {
    const platform::context::Context ctx = RunContext(self);
    const auto logger = logging::LoggerFromContext(ctx);
    logger->Info("Deleting service account", platform::log::String("id", o->serviceAccountIdentifier));
    handler::ServiceAccountManager accounts = newHandler(self, o->server, o->apiKey);
    // With --no-prompts the account has to be found from the identifier alone, as nothing can be
    // asked.
    auto deleted = o->noPrompt ? accounts.DeleteNoPrompts(ctx, o->serviceAccountIdentifier)
                               : accounts.Delete(ctx, o->serviceAccountIdentifier);
    if (!deleted) return errors::Unexpected(errors::Wrap("could not delete the service account", deleted.error()));
    logger->Info("Service account was deleted successfully");
    return {};
  };
  // Defines --name; the global flags cannot be read before the command
  // hangs under the root.
  (void)prepare(*cmd);
  return cmd;
}

std::shared_ptr<cli::Command> showCmd() {
  auto cmd = newLeaf("describe", "Describe a service account");
  cmd->Aliases = {"show"};
  auto o = std::make_shared<showCommandOptions>();
  auto prepare = [o](cli::Command& self) -> Result<void> {
    defineName(self, o->serviceAccountIdentifier);
    return readGlobalsAndOutput(self, *o);
  };
  cmd->PreRunE = [o, prepare](cli::Command& self, const std::vector<std::string>& args) -> Result<void> {
    if (auto prepared = prepare(self); !prepared) return prepared;
    return namedPreRun(*o, args);
  };
  cmd->RunE = [o](cli::Command& self, const std::vector<std::string>&) -> Result<void> {
    const platform::context::Context ctx = RunContext(self);
    common::ResultWriter result(self.OutOrStdout());
    // Values() copies the terminal flag into the function, so the manager does not depend on the
    // lifetime of result.
    handler::ServiceAccountManager accounts = newHandler(self, o->server, o->apiKey, o->output, 0, result.Values());
    Result<std::string> shown;
    // The two ways differ in their errors as well: without prompts the error is returned as it is,
    // with prompts it is wrapped in a sentence for the user.
    if (o->noPrompt) {
      shown = accounts.ShowNoPrompts(ctx, o->serviceAccountIdentifier);
      if (!shown) return errors::Unexpected(shown.error());
    } else {
      shown = accounts.Show(ctx, o->serviceAccountIdentifier, o->output);
      if (!shown) return errors::Unexpected(errors::Wrap("could not show the service account", shown.error()));
    }
    // --no-prompts always gives JSON.
    if (o->output == "json" || o->noPrompt) return result.JSON(*shown);
    return result.Text(*shown);
  };
  // Defines the flags; the global flags cannot be read before the command
  // hangs under the root, and the pre-run reads them again.
  (void)prepare(*cmd);
  return cmd;
}

std::shared_ptr<cli::Command> listCmd() {
  auto cmd = newLeaf("list", "List service accounts in Zelkor Control Plane");
  auto o = std::make_shared<listCommandOptions>();
  auto prepare = [o](cli::Command& self) -> Result<void> {
    // Guards the second pass in the pre-run, as defineName does for --name.
    if (!hasOwnFlag(self, "page-size")) {
      self.Flags().Int64VarP(&o->pageSize, "page-size", "p", 20,
                             "Number of service accounts displayed per page. Only valid for the table format");
    }
    return readGlobalsAndOutput(self, *o);
  };
  cmd->PreRunE = [o, prepare](cli::Command& self, const std::vector<std::string>&) -> Result<void> {
    if (auto prepared = prepare(self); !prepared) return prepared;
    // The same gathering of problems as in namedPreRun, with the page size in the place of the
    // name. Arguments are ignored.
    std::vector<errors::Error> problems;
    if (o->server.empty()) problems.push_back(cmd::common::NotPassed("api-url"));
    // Zero is accepted; only negative sizes are refused.
    if (o->pageSize < 0) problems.push_back(errors::New("--page-size cannot be lower than 0"));
    if (auto valid = cmd::common::ValidateAPITokenFlag(o->apiKey); !valid) problems.push_back(valid.error());
    if (!problems.empty()) return errors::Unexpected(errors::Aggregate(problems));
    // Reached only when server is not empty and the key has passed its check.
    switchRegion(*o);
    return {};
  };
  cmd->RunE = [o](cli::Command& self, const std::vector<std::string>&) -> Result<void> {
    const platform::context::Context ctx = RunContext(self);
    handler::ServiceAccountManager accounts = newHandler(self, o->server, o->apiKey, o->output, o->pageSize);
    if (!o->noPrompt) {
      // JSON on the output stream, or the table, which draws on the error stream.
      return common::ResultWriter(self.OutOrStdout()).JSONFrom([&](std::ostream& out) {
        return accounts.List(ctx, out);
      });
    }
    // Without prompts the accounts come back as one vector, and the page size plays no part in how
    // they are printed below.
    auto listed = accounts.ListNoPrompts(ctx);
    if (!listed) return errors::Unexpected(listed.error());
    return listNoPromptPrint(o->output, self.OutOrStdout(), *listed);
  };
  // Defines the flags; the global flags cannot be read before the command
  // hangs under the root, and the pre-run reads them again.
  (void)prepare(*cmd);
  return cmd;
}

Result<void> listNoPromptPrint(std::string_view format, std::ostream& out,
                               const std::vector<handler::ServiceAccount>& accounts) {
  common::ResultWriter result(out);
  // The comparison is exact, so "JSON" falls through to the text form. Accounts without an
  // identifier are kept here, while the text form leaves them out.
  if (format == "json") return result.JSON(handler::EncodeAccounts(accounts));
  // Fields go through Value one at a time, before they are joined with the line breaks of the
  // layout. Once joined, a break inside a name could not be told from one that separates two
  // labels.
  auto shown = [&result](std::string_view field) { return result.Value(field); };
  // One text written once: thousands of accounts are common.
  std::string text;
  // An estimate of 320 bytes per account, so 1000 accounts reserve 320,000 bytes at once. A longer
  // text still fits, at the price of growing the string.
  text.reserve(accounts.size() * 320);
  for (const handler::ServiceAccount& a : accounts) {
    if (!a.Id) continue;
    // Tests the text and not the index, because skipped accounts must not leave a separator. If
    // the first account has no identifier, the second still starts without an empty line.
    if (!text.empty()) text += "\n\n";
    text += "client id: ";
    a.Id->AppendTo(text);
    text += "\nname: ";
    text += a.Name ? shown(*a.Name) : "Unknown Name";
    text += "\nowner team id: ";
    if (a.Owner) {
      a.Owner->AppendTo(text);
    } else {
      text += "Unknown Team";
    }
    // A missing lifetime is printed as 0, the same as a lifetime that really is 0.
    fmt::format_to(std::back_inserter(text), "\nvalidity: {}\nscopes: ", a.CredentialLifetime.value_or(0));
    if (!a.Scopes) {
      // Missing scopes and an empty list are kept apart: the first gives "no scopes", the second
      // leaves the label with nothing after it.
      text += "no scopes";
    } else {
      for (std::size_t i = 0; i < a.Scopes->size(); ++i) {
        if (i > 0) text += ',';
        text += shown((*a.Scopes)[i]);
      }
    }
    // From here on the labels are printed even without a value, so each record has the same eight
    // lines.
    text += "\nauthentication type: ";
    if (a.AuthenticationType) text += shown(*a.AuthenticationType);
    text += "\nexpiration: ";
    if (a.CredentialsExpiringOn) text += handler::FormatDate(*a.CredentialsExpiringOn);
    text += "\nupdated on: ";
    if (a.UpdatedOn) text += handler::FormatDate(*a.UpdatedOn);
  }
  // With no record to show, nothing is written at all, not even a line break.
  if (text.empty()) return {};
  return result.Text(text);
}

}  // namespace zelctl::cmd::iam::serviceaccount
