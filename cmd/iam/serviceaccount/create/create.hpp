#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/serviceaccounts/formats/formats.hpp"
#include "pkg/serviceaccounts/formats/zelkorauthsecret/zelkorauthsecret.hpp"
#include "platform/cli/cli.hpp"
#include "platform/errors/errors.hpp"

// The shape that the four kinds of service account share: a group command
// with one child, `create`, whose options record is filled by prepare,
// checked by validate and turned into one call of the service-account
// handler. Each kind is one row (Kind) that its own package defines.
namespace zelctl::cmd::iam::serviceaccount::create {

// The flags a create command may have, by name.
enum class FlagID { Output, OutputFile, Scopes, AuthClientID, AuthKeyFile, AuthKey, Name, OwningTeam, Validity };

// The problems validate looks for.
enum class CheckID {
  Owner,          // no owning team while prompts are off
  Name,           // no name
  Server,         // no control-plane address
  APIKey,         // an API key of the wrong form (or none)
  Validity,       // a credential lifetime below the kind's minimum
  OutputFormat,   // a format the kind cannot write
  ScopesPresent,  // no scope
  ScopeNames,     // registry scope names translated to identifiers
};

// Which handler operation a kind calls.
enum class AccountKind { Agent, CustomIntegration, Quillet, Registry };

struct Kind {
  AccountKind account;

  // The group command; its own help group has the command's name as identifier.
  std::string name;
  std::vector<std::string> aliases;
  std::string shortText;
  std::string groupTitle;
  std::string groupExample;

  // Its create command.
  std::string createShort;
  std::string createExample;
  std::string failureAnnotation;  // put in front of the handler's failure
  std::string firstLogLine;

  std::vector<FlagID> flags;  // in definition order
  // The forms of the kind's formatter: --output takes them, its help names
  // those the formatter shows there.
  std::span<const formats::Form> forms;
  // Forms the formatter writes that this kind does not offer all the same.
  std::vector<std::string_view> withheld;
  // The formatter's own test of --output, when it has one: it alone decides,
  // in any letter case, and the handler gets the format lower-cased, since
  // the formatter compares exactly. Without one, --output must name a form
  // that is not withheld, exactly.
  bool (*validFormat)(std::string_view format) = nullptr;
  std::vector<std::string> defaultScopes;
  std::string scopesUsage;

  std::vector<CheckID> checks;  // in the order their problems are reported
  std::string ownerProblem;     // the Owner check's format, filled with the flag name
  std::int64_t minValidity;

  // Only the agent may authenticate as a service account: it then runs
  // without prompts, and needs an API key only when no credential is given.
  bool serviceAccountAuth = false;
  // Registry accounts carry the registry host in their credentials.
  bool ociRegistry = false;
};

// The options of one create command, filled by prepare and the pre-run step.
struct createCommandOptions {
  std::string zcpRegion;
  std::string name;
  std::string apiKey;
  std::string server;
  std::string owner;
  bool noPrompt = false;
  std::int64_t validity = 365;
  std::string credentialFormat;
  std::string credentialFile;
  std::string clientID;
  std::string keyFile;
  std::string key;
  std::vector<std::string> scopes;
  std::string ociRegistryURL;
};

// The group command of kind, in help group groupID, with its create command
// as only child.
std::shared_ptr<platform::cli::Command> GroupCmd(const Kind& kind, const platform::cli::Group& group);

// The create command of kind over a fresh options record.
std::shared_ptr<platform::cli::Command> createCmd(const Kind& kind);

// Defines the kind's flags that cmd lacks (in definition order), then reads
// the global --api-key, --api-url, --no-prompts and --zcp-region; a given
// agent credential turns prompts off. The first global flag that cannot be
// read ends it with the parser's error.
platform::errors::Result<void> prepare(const Kind& kind, platform::cli::Command& cmd, createCommandOptions& o);

// Every problem of o at once, in the kind's order, as one aggregate error.
// Registry scopes become identifiers, and an accepted format the form the
// handler takes.
platform::errors::Result<void> validate(const Kind& kind, createCommandOptions& o);

// The credential the agent authenticates with: from input when --auth.key is
// "-", from --auth.key's text, or from --auth.key-file; nothing when neither
// or both of the last two are given. A JSON credential ("client_id",
// "private_key"; the first JSON value counts) is taken as it is, null as no
// credential; any other text is a private key for --auth.client-id.
platform::errors::Result<std::optional<zelkorauthsecret::Credentials>> readCredential(const createCommandOptions& o,
                                                                                       std::istream& input);

}  // namespace zelctl::cmd::iam::serviceaccount::create
