#include "cmd/iam/serviceaccount/create/create.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "cmd/common/common.hpp"
#include "cmd/iam/serviceaccount/create/run.hpp"
#include "pkg/serviceaccounts/scopes/scopes.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/text.hpp"

namespace zelctl::cmd::iam::serviceaccount::create {

namespace cli = platform::cli;
namespace errors = platform::errors;
using errors::Result;

namespace {

bool hasOwnFlag(cli::Command& cmd, std::string_view name) {
  for (const cli::Flag* flag : cmd.Flags().All()) {
    if (flag->Name == name) return true;
  }
  return false;
}

const char* flagName(FlagID id) {
  switch (id) {
    case FlagID::Output:
      return "output";
    case FlagID::OutputFile:
      return "output-file";
    case FlagID::Scopes:
      return "scopes";
    case FlagID::AuthClientID:
      return "auth.client-id";
    case FlagID::AuthKeyFile:
      return "auth.key-file";
    case FlagID::AuthKey:
      return "auth.key";
    case FlagID::Name:
      return "name";
    case FlagID::OwningTeam:
      return "owning-team";
    case FlagID::Validity:
      return "validity";
  }
  return "";
}

// The names of the forms the --output help shows, as a list.
std::string formsInHelp(const Kind& kind) {
  std::string out;
  for (const formats::Form& form : kind.forms) {
    if (!form.InHelp) continue;
    if (!out.empty()) out += ", ";
    out += form.Name;
  }
  return out;
}

// The form the handler must get for format, or nothing when the kind does
// not write it.
std::optional<std::string> acceptedForm(const Kind& kind, std::string_view format) {
  if (kind.validFormat != nullptr) {
    if (!kind.validFormat(format)) return std::nullopt;
    return platform::text::ToLower(format);
  }
  for (const formats::Form& form : kind.forms) {
    if (form.Name != format) continue;
    if (std::ranges::find(kind.withheld, form.Name) != kind.withheld.end()) return std::nullopt;
    return std::string(form.Name);
  }
  return std::nullopt;
}

void defineFlag(const Kind& kind, cli::FlagSet& flags, FlagID id, createCommandOptions& o) {
  const std::string name = flagName(id);
  switch (id) {
    case FlagID::Output:
      flags.StringVarP(&o.credentialFormat, name, "o", "json",
                       fmt::format("Formatting the service account credentials output. Valid options are: {}.",
                                   formsInHelp(kind)));
      return;
    case FlagID::OutputFile:
      flags.StringVar(&o.credentialFile, name, "", "File where to store the service account credentials");
      return;
    case FlagID::Scopes:
      flags.StringSliceVar(&o.scopes, name, kind.defaultScopes, kind.scopesUsage);
      return;
    case FlagID::AuthClientID:
      flags.StringVar(&o.clientID, name, "",
                      "The client ID of the service account used to authenticate against the Zelkor Control Plane");
      return;
    case FlagID::AuthKeyFile:
      flags.StringVar(&o.keyFile, name, "",
                      fmt::format("The path to the authenticating service account credential file in JSON format or "
                                  "private key file (.pem) used to authenticate against the Zelkor Control Plane. "
                                  "When private key is passed, then --{} flag must be used",
                                  flagName(FlagID::AuthClientID)));
      return;
    case FlagID::AuthKey:
      flags.StringVar(&o.key, name, "",
                      "The authenticating service account credential file in JSON format or private key file content "
                      "used to authenticate against the Zelkor Control Plane");
      return;
    case FlagID::Name:
      flags.StringVarP(&o.name, name, "n", "", "The name of the service account.");
      return;
    case FlagID::OwningTeam:
      flags.StringVar(&o.owner, name, "",
                      "The team that will be set as the owner of the service account. The team can be passed by name "
                      "or ID.");
      return;
    case FlagID::Validity:
      flags.Int64Var(&o.validity, name, 365, "The validity, in days, for the service account that will be created.");
      return;
  }
}

// The problem of one check, if it finds one.
std::optional<errors::Error> check(const Kind& kind, CheckID id, createCommandOptions& o) {
  switch (id) {
    case CheckID::Owner:
      if (o.noPrompt && o.owner.empty()) {
        return errors::New(fmt::format(fmt::runtime(kind.ownerProblem), flagName(FlagID::OwningTeam)));
      }
      return std::nullopt;
    case CheckID::Name:
      if (o.name.empty()) return cmd::common::NotPassed(flagName(FlagID::Name));
      return std::nullopt;
    case CheckID::Server:
      if (o.server.empty()) return cmd::common::NotPassed("api-url");
      return std::nullopt;
    case CheckID::APIKey:
      if (kind.serviceAccountAuth && o.apiKey.empty()) return std::nullopt;
      if (auto valid = cmd::common::ValidateAPITokenFlag(o.apiKey); !valid) return valid.error();
      return std::nullopt;
    case CheckID::Validity:
      // The control-plane client takes the lifetime as an int: a larger one
      // would reach the control plane as some other number of days.
      if (o.validity < kind.minValidity) {
        return errors::New(
            fmt::format("{} is an invalid validity value for service accounts, should be greater than 1",
                        platform::text::Quote(std::to_string(o.validity))));
      }
      if (o.validity > std::numeric_limits<int>::max()) {
        return errors::New(fmt::format("{} is an invalid validity value for service accounts, should be at most {}",
                                       platform::text::Quote(std::to_string(o.validity)),
                                       std::numeric_limits<int>::max()));
      }
      return std::nullopt;
    case CheckID::OutputFormat:
      if (auto accepted = acceptedForm(kind, o.credentialFormat)) {
        o.credentialFormat = *accepted;
        return std::nullopt;
      }
      return errors::New(fmt::format("{} is an invalid output format for service accounts",
                                     platform::text::Quote(o.credentialFormat)));
    case CheckID::ScopesPresent:
      if (o.scopes.empty()) {
        return errors::New(fmt::format("no scopes were assigned to the service account, use --{} to select one",
                                       flagName(FlagID::Scopes)));
      }
      return std::nullopt;
    case CheckID::ScopeNames: {
      auto identifiers = scopes::GetRegisteredScopes(o.scopes);
      if (!identifiers) return identifiers.error();
      o.scopes = std::move(*identifiers);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Reads input to its end, at most as much as a file may hold.
Result<std::string> readInput(std::istream& input) {
  if (&input == &std::cin) return platform::fs::ReadAll(STDIN_FILENO, "/dev/stdin");
  std::string content;
  char buf[65536];
  while (input.read(buf, sizeof buf) || input.gcount() > 0) {
    content.append(buf, static_cast<std::size_t>(input.gcount()));
    if (content.size() > platform::fs::kMaxReadSize) {
      return errors::Unexpected(fmt::format("read standard input: more than {} bytes", platform::fs::kMaxReadSize));
    }
  }
  if (input.bad()) return errors::Unexpected("read standard input: input/output error");
  return content;
}

}  // namespace

Result<void> prepare(const Kind& kind, cli::Command& cmd, createCommandOptions& o) {
  for (FlagID id : kind.flags) {
    if (!hasOwnFlag(cmd, flagName(id))) defineFlag(kind, cmd.Flags(), id, o);
  }
  if (auto read = cmd::common::ReadGlobalFlagsInto(cmd, o); !read) return read;
  // A credential means automation: nobody is there to answer a prompt.
  if (kind.serviceAccountAuth && (!o.keyFile.empty() || !o.key.empty())) o.noPrompt = true;
  return {};
}

Result<void> validate(const Kind& kind, createCommandOptions& o) {
  std::vector<errors::Error> problems;
  for (CheckID id : kind.checks) {
    if (auto problem = check(kind, id, o)) problems.push_back(std::move(*problem));
  }
  if (problems.empty()) return {};
  return errors::Unexpected(errors::Aggregate(problems));
}

Result<std::optional<zelkorauthsecret::Credentials>> readCredential(const createCommandOptions& o,
                                                                     std::istream& input) {
  std::string text;
  if (o.key == "-") {
    auto read = readInput(input);
    if (!read) return errors::Unexpected(read.error());
    text = std::move(*read);
  } else if (!o.key.empty()) {
    // A key and a key file together name no single credential.
    if (!o.keyFile.empty()) return std::nullopt;
    text = o.key;
  } else if (!o.keyFile.empty()) {
    auto file = platform::fs::OpenRegular(o.keyFile);
    // A directory opens but cannot be read: that is a read failure, told
    // as it is ("read PATH: is a directory").
    if (!file && platform::text::ErrnoOf(file.error()) == EISDIR) return errors::Unexpected(file.error());
    if (!file) {
      return errors::Unexpected(
          errors::Wrap("could not open the authenticating service account private key file", file.error()));
    }
    auto read = platform::fs::ReadAll(file->Get(), o.keyFile);
    if (!read) return errors::Unexpected(read.error());
    text = std::move(*read);
  } else {
    return std::nullopt;
  }
  // Text that is no credential record is the key itself (a PEM key).
  if (auto decoded = zelkorauthsecret::ParseCredentials(text)) return std::move(*decoded);
  return std::optional(zelkorauthsecret::Credentials{o.clientID, std::move(text)});
}

std::shared_ptr<cli::Command> createCmd(const Kind& kind) { return newCreateCommand(kind, std::make_shared<commandState>()); }

std::shared_ptr<cli::Command> GroupCmd(const Kind& kind, const cli::Group& group) {
  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = kind.name;
  cmd->Aliases = kind.aliases;
  cmd->Short = kind.shortText;
  cmd->Example = kind.groupExample;
  cmd->GroupID = group.ID;
  cmd->SilenceUsage = true;
  cmd->AddGroup(kind.name, kind.groupTitle);
  cmd->AddCommand(createCmd(kind));
  return cmd;
}

}  // namespace zelctl::cmd::iam::serviceaccount::create
