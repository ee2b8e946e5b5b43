/*
 * Creates service accounts on the control plane and hands back their credentials as formatted
 * text. Each public create operation pairs a constant createKind with an interactive flag and
 * passes both to create, which applies the option functions, runs the checks, settles the owning
 * team, makes the account and formats its secret, in that order. The interactive path may ask the
 * user to pick or name a team; the other path returns an error instead. All steps read and change
 * one shared Options record, so a team stored in OwnerValue stays there for later calls on the
 * same manager.
 */
#include "internal/groups/iam/serviceaccount/handler/handler.hpp"

#include <iostream>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/groups/errs/errs.hpp"
#include "internal/groups/helpers/helpers.hpp"
#include "internal/tui/prompt/prompt.hpp"
#include "internal/tui/tui.hpp"
#include "pkg/serviceaccounts/formats/imagepullsecret/imagepullsecret.hpp"
#include "pkg/serviceaccounts/formats/zelkorauthsecret/zelkorauthsecret.hpp"
#include "platform/log/log.hpp"
#include "platform/term/spinner.hpp"
#include "platform/text/text.hpp"

namespace zelctl::handler {

namespace errors = platform::errors;
namespace log = platform::log;
using errors::Result;
using controlplane::accounts::providers::UserAccountResponse;

// Stays outside the unnamed namespace below because the header forward-declares it for the private
// create method; inside that namespace it would be a different type.
struct createKind {
  // The scopes sent: these, or Options::Scopes when there are none.
  std::vector<std::string> fixedScopes;
  bool oci = false;  // a registry account: a user name and token, not a key pair
  // Read only by the key-based formatter, as is keyFile, so a registry kind can leave both at
  // their defaults.
  const char* secretName = "";
  const char* keyFile = "";
  const char* createFailedLog;
  // Empty means "" and not null: create reads the first character, so a kind that leaves this out
  // would have a null pointer dereferenced.
  const char* formatFailedLog;  // nothing is logged when empty
  // [0] interactive, [1] without prompts.
  const char* createFailed[2];
  // Indexed like createFailed. The chosen text is put in front of the formatter's error.
  const char* formatFailed[2];
};

namespace {

// The agent's Secret name and key file are those cluster connection
// installs; "zelkor-credentials" is the Secret the Quillet release reads.
const createKind kAgent{
    .fixedScopes = {"kubernetes-discovery"},
    .oci = false,
    .secretName = "agent-credentials",
    .keyFile = "privatekey.pem",
    .createFailedLog = "Failed to create Zelkor Orvik agent credentials",
    .formatFailedLog = "Failed to format the Zelkor Kubernetes agent credentials",
    .createFailed = {"could not create the Zelkor Orvik agent credentials",
                     "could not create Zelkor Orvik agent credentials"},
    .formatFailed = {"could not correctly format the Zelkor Kubernetes agent credentials",
                     "could not correctly format Zelkor Kubernetes agent credentials"},
};

// With no fixed scopes, create sends whatever Options::Scopes holds once the option functions have
// run.
const createKind kCustom{
    .fixedScopes = {},
    .oci = false,
    .secretName = "zelkor-credentials",
    .keyFile = "svc-acct.key",
    .createFailedLog = "Failed to create Zelkor custom integration credentials",
    .formatFailedLog = "Failed to format the Zelkor custom integration credentials",
    .createFailed = {"failed to create Zelkor custom integration credentials",
                     "failed to create Zelkor custom integration credentials"},
    .formatFailed = {"failed to format Zelkor custom integration credentials correctly",
                     "failed to format Zelkor custom integration credentials correctly"},
};

// The fixed scope replaces Options::Scopes: a caller that sets other scopes still gets an account
// with "distributed-issuance" alone. The Secret name and key file match those of kCustom.
const createKind kQuillet{
    .fixedScopes = {"distributed-issuance"},
    .oci = false,
    .secretName = "zelkor-credentials",
    .keyFile = "svc-acct.key",
    .createFailedLog = "Failed to create Zelkor Quillet credentials",
    .formatFailedLog = "Failed to format the Zelkor Quillet credentials",
    .createFailed = {"failed to create Zelkor Quillet credentials", "failed to create Zelkor Quillet credentials"},
    .formatFailed = {"failed to format Zelkor Quillet credentials correctly",
                     "failed to format Zelkor Quillet credentials correctly"},
};

// Setting oci switches both the creation call and the formatter. Scopes come from Options, and the
// empty formatFailedLog means a formatting failure is returned without a debug line.
const createKind kRegistry{
    .fixedScopes = {},
    .oci = true,
    .createFailedLog = "Failed to create Zelkor OCI credentials",
    .formatFailedLog = "",
    .createFailed = {"failed to create Zelkor OCI credentials", "failed to create Zelkor OCI credentials"},
    .formatFailed = {"failed to format Zelkor OCI credentials", "failed to format Zelkor OCI credentials"},
};

// Logs the scopes as a JSON array, so one scope appears as ["distributed-issuance"] and none as
// [].
log::Attr scopesAttr(const std::vector<std::string>& scopes) { return log::Json("scopes", nlohmann::json(scopes)); }

// The account's credentials, formatted, once the control plane made it.
struct madeAccount {
  // create fills this record by position: identifier, private key, account name, token. The last
  // three are all strings, so reordering the members would still compile and put values in the
  // wrong place.
  UUID id;
  std::string privateKey;  // key-based kinds
  std::string ociAccountName, ociRegistryToken;  // registry
};

}  // namespace

// Edits the record in place, so a caller that keeps its own pointer sees the defaults filled in.
// Only absent values are replaced.
ServiceAccountManager New(std::shared_ptr<Options> options) {
  if (!options) options = std::make_shared<Options>();
  if (!options->StdErr) options->StdErr = platform::term::Output(std::cerr);
  if (!options->SpinnerProps) {
    options->SpinnerProps = tui::step::Props{"", "205", platform::term::kDotFrames, platform::term::kDotInterval};
  }
  // Must come before the loop below, which dereferences every check that is left.
  std::erase(options->Checks, nullptr);
  // Replaces any client a check already carried, so the checks and the operations talk to the same
  // control plane.
  for (const auto& check : options->Checks) check->ZelkorClient = options->ZelkorClient;
  return ServiceAccountManager(std::move(options));
}

// Turns the owner text into a team identifier for the interactive flow. A direct match returns at
// once; an ambiguous name leads to a team prompt, an unknown one to creating a team, and any other
// error is returned with the owner quoted in it.
Result<UUID> ServiceAccountManager::getOwningTeamUUID(const platform::context::Context& ctx,
                                                      const UserAccountResponse& account, const std::string& owner) {
  Options& o = *options_;
  auto id = o.ZelkorClient->GetOwnerTeamID(ctx, owner);
  if (id) return id;
  const errors::Error& err = id.error();
  if (err.Is(controlplane::accounts::providers::ErrAmbiguousTeamName())) {
    constexpr const char* kNotChosen = "could not determine the selected owning team";
    auto chosen = helpers::FetchOwningTeamByPrompt(ctx, o.ZelkorClient, *o.StdErr, o.StdIn, &account, *o.SpinnerProps);
    if (!chosen) return errors::Unexpected(errors::Wrap(kNotChosen, chosen.error()));
    // The prompt yields text, not an identifier, so it is looked up again. This happens once: a
    // second ambiguous or missing result is an error, not another prompt.
    auto chosenID = o.ZelkorClient->GetOwnerTeamID(ctx, *chosen);
    if (!chosenID) return errors::Unexpected(errors::Wrap(kNotChosen, chosenID.error()));
    return chosenID;
  }
  if (err.Is(controlplane::accounts::providers::ErrNotFound())) {
    // The new team is owned by the user; without an identifier there is
    // nobody to own it, so nothing is asked.
    if (!account.User || !account.User->Id || account.User->Id->IsNil()) {
      return errors::Unexpected(errs::ErrCurrentUser);
    }
    // The text asked for before is only the placeholder; the team is created with the name this
    // prompt returns.
    auto name = tui::prompt::New(ctx,
                                 {.Placeholder = owner,
                                  .Focus = true,
                                  .Message = "The selected team does not exist. You can create one by typing a name "
                                             "below. (e.g., Platform Administrators)"},
                                 *o.StdErr, o.StdIn);
    if (!name) return errors::Unexpected(name.error());
    // The new team's identifier is the result as it stands, with no further lookup by name.
    return helpers::CreateTeamWithSpinner(ctx, o.ZelkorClient, *o.StdErr, *name, *account.User->Id, *o.SpinnerProps);
  }
  return errors::Unexpected(errors::Errorf(err, "could not determine the selected owning team {}: {}",
                                           platform::text::Quote(owner), err.Text()));
}

// Settles the owner with prompts allowed. The checks run first, so a failing one ends the command
// before the user is asked anything. The account is fetched once and passed on to the team helpers
// and to getOwningTeamUUID.
Result<UUID> ServiceAccountManager::interactiveOwner(const platform::context::Context& ctx) {
  Options& o = *options_;
  const auto logger = log::LoggerFromContext(ctx);
  if (auto checked = runChecks(ctx, true); !checked) return errors::Unexpected(checked.error());
  logger->Debug("All prerequisite checks ran successfully");

  auto account = o.ZelkorClient->GetUserAccount(ctx);
  if (!account) return errors::Unexpected(errors::Wrap("could not determine the current user", account.error()));

  auto owner = helpers::DetermineCommandTargetOwningTeam(ctx, o.ZelkorClient, &*account, o.OwnerValue);
  // There are three outcomes: a team was determined and is stored; none was and the user gave
  // none, so the prompt opens; or the error is returned. ErrOwningTeam with a non-empty OwnerValue
  // falls in the last group, so a team given explicitly is not silently swapped for a prompted
  // one.
  if (owner) {
    o.OwnerValue = *owner;
  } else if (owner.error().Is(errs::ErrOwningTeam) && o.OwnerValue.empty()) {
    logger->Debug("Owning team was not set as an argument, prompting the user to select a team");
    auto chosen = helpers::FetchOwningTeamByPrompt(ctx, o.ZelkorClient, *o.StdErr, o.StdIn, &*account, *o.SpinnerProps);
    if (!chosen) {
      logger->Debug("Owning team could not be determined", log::Err(chosen.error()));
      // A user without an identifier cannot own the team the prompt would
      // create: say that, rather than ask for --owning-team.
      if (chosen.error().Is(errs::ErrCurrentUser)) return errors::Unexpected(errs::ErrCurrentUser);
      return errors::Unexpected(tui::Instead(errs::ErrOwningTeam, chosen.error()));
    }
    o.OwnerValue = *chosen;
    logger->Debug("Owning team was selected successfully");
  } else {
    return errors::Unexpected(owner.error());
  }

  // A determined team and a prompted one both pass through here, so an ambiguous or unknown name
  // can still open a prompt at this point.
  auto id = getOwningTeamUUID(ctx, *account, o.OwnerValue);
  // Only logged here; the error goes back unchanged because getOwningTeamUUID has already worded
  // it.
  if (!id) {
    logger->Debug("Failed to fetch owner team information", log::String("name", o.Name),
                  log::String("owner", o.OwnerValue), log::Int("validity", o.Validity), log::Err(id.error()));
  }
  return id;
}

// Settles the owner without asking. An ambiguous or unknown team name is simply an error here,
// where the interactive flow would open a prompt.
Result<UUID> ServiceAccountManager::nonInteractiveOwner(const platform::context::Context& ctx) {
  Options& o = *options_;
  if (auto checked = runChecks(ctx, false); !checked) return errors::Unexpected(checked.error());
  // A given owner goes straight to the lookup below; only an empty one has to be determined, with
  // a null account because this path does not fetch the user.
  if (o.OwnerValue.empty()) {
    auto owner = helpers::DetermineCommandTargetOwningTeam(ctx, o.ZelkorClient, nullptr, o.OwnerValue);
    if (!owner) return errors::Unexpected(owner.error());
    o.OwnerValue = *owner;
  }
  auto id = o.ZelkorClient->GetOwnerTeamID(ctx, o.OwnerValue);
  if (!id) {
    log::LoggerFromContext(ctx)->Debug("Failed to fetch owner information", log::String("name", o.Name),
                                       log::String("owner", o.OwnerValue), log::Int("validity", o.Validity),
                                       scopesAttr(o.Scopes), log::Err(id.error()));
    return errors::Unexpected(errors::Wrap("could not retrieve owning team information", id.error()));
  }
  return id;
}

// The one body behind all create operations. The kind decides scopes, calls and wording; the flag
// decides how the owner is found and which wording is used.
Result<CreatedAccount> ServiceAccountManager::create(const platform::context::Context& ctx, const createKind& kind,
                                                     bool interactive, const std::vector<OptionFunc>& opts) {
  Options& o = *options_;
  // Applied before anything else reads the record, so an option may still set the owner, name,
  // scopes or format. The changes remain in the shared record after the call.
  for (const auto& apply : opts) apply(o);
  const auto logger = log::LoggerFromContext(ctx);
  const int variant = interactive ? 0 : 1;

  // The owner is settled before the account is requested, so a failure here returns without having
  // made one.
  auto owner = interactive ? interactiveOwner(ctx) : nonInteractiveOwner(ctx);
  if (!owner) return errors::Unexpected(owner.error());

  // Refers to one of the two lists without copying it. For kAgent it is {"kubernetes-discovery"};
  // for kCustom and kRegistry it is Options::Scopes.
  const std::vector<std::string>& scopes = kind.fixedScopes.empty() ? o.Scopes : kind.fixedScopes;
  const std::string ownerID = owner->String();
  logger->Debug("Creating new Zelkor service account", log::String("name", o.Name), log::String("owner", ownerID),
                log::Int("validity", o.Validity), scopesAttr(scopes));

  // The commands refuse lifetimes that an int cannot hold.
  const int validity = static_cast<int>(o.Validity);
  madeAccount made;
  // The two calls return results with different fields, so each branch copies what it got into
  // made or into this error, and the failure is reported once below.
  std::optional<errors::Error> createFailure;
  if (kind.oci) {
    auto created = o.ZelkorClient->CreateOCIServiceAccount(ctx, o.Name, validity, *owner, scopes);
    if (created) {
      made = {created->Id, "", created->OCIAccountName, created->OCIRegistryToken};
    } else {
      createFailure = created.error();
    }
  } else {
    auto created = o.ZelkorClient->CreateServiceAccount(ctx, o.Name, validity, *owner, scopes);
    if (created) {
      made = {created->Id, created->PrivateKey, "", ""};
    } else {
      createFailure = created.error();
    }
  }
  if (createFailure) {
    logger->Debug(kind.createFailedLog, log::String("name", o.Name), log::String("owner", ownerID),
                  log::Int("validity", o.Validity), scopesAttr(scopes), log::Err(*createFailure));
    return errors::Unexpected(errors::Wrap(kind.createFailed[variant], *createFailure));
  }

  logger->Debug("Formatting the new service account", log::String("format", o.Format));
  // Has to run before formatting, which builds the text from these strings. For key-based kinds
  // both are empty and the formatter is not given them.
  if (o.ShowValue && o.Format == "text") {
    // The server chose these; they are written as the result shows values.
    // (The other forms are JSON, or base64 inside it, and keep every byte.)
    made.ociAccountName = o.ShowValue(made.ociAccountName);
    made.ociRegistryToken = o.ShowValue(made.ociRegistryToken);
  }
  // Both formatters receive the identifier and Format. The registry one also takes the registry
  // host, while the key-based one takes the Secret name and key file from the kind.
  auto formatted = kind.oci ? imagepullsecret::FormatCredentials(made.id, made.ociAccountName, made.ociRegistryToken,
                                                                 o.Format, o.OciRegistryURL)
                            : zelkorauthsecret::FormatCredentials(made.id, kind.secretName, kind.keyFile,
                                                                  made.privateKey, o.Format);
  if (!formatted) {
    if (*kind.formatFailedLog != '\0') {
      logger->Debug(kind.formatFailedLog, log::String("id", made.id.String()), log::String("format", o.Format),
                    log::Err(formatted.error()));
    }
    return errors::Unexpected(errors::Wrap(kind.formatFailed[variant], formatted.error()));
  }
  return CreatedAccount{made.id, std::move(*formatted)};
}

// This and the operations below only choose a kind and the flag. True selects interactiveOwner and
// message [0]; false selects nonInteractiveOwner and message [1].
Result<CreatedAccount> ServiceAccountManager::CreateKubernetesAgentSvcAccount(const platform::context::Context& ctx,
                                                                              const std::vector<OptionFunc>& opts) {
  return create(ctx, kAgent, true, opts);
}
Result<CreatedAccount> ServiceAccountManager::CreateKubernetesAgentSvcAccountNoPrompts(
    const platform::context::Context& ctx, const std::vector<OptionFunc>& opts) {
  return create(ctx, kAgent, false, opts);
}
Result<CreatedAccount> ServiceAccountManager::CreateCustomSvcAccount(const platform::context::Context& ctx,
                                                                     const std::vector<OptionFunc>& opts) {
  return create(ctx, kCustom, true, opts);
}
Result<CreatedAccount> ServiceAccountManager::CreateCustomSvcAccountNoPrompts(const platform::context::Context& ctx,
                                                                              const std::vector<OptionFunc>& opts) {
  return create(ctx, kCustom, false, opts);
}
Result<CreatedAccount> ServiceAccountManager::CreateQuilletSvcAccount(const platform::context::Context& ctx,
                                                                      const std::vector<OptionFunc>& opts) {
  return create(ctx, kQuillet, true, opts);
}
Result<CreatedAccount> ServiceAccountManager::CreateQuilletSvcAccountNoPrompts(const platform::context::Context& ctx,
                                                                               const std::vector<OptionFunc>& opts) {
  return create(ctx, kQuillet, false, opts);
}
// The credentials come from the pull secret formatter, so Options::OciRegistryURL matters for this
// kind and its twin only.
Result<CreatedAccount> ServiceAccountManager::CreateRegistrySvcAccount(const platform::context::Context& ctx,
                                                                       const std::vector<OptionFunc>& opts) {
  return create(ctx, kRegistry, true, opts);
}
Result<CreatedAccount> ServiceAccountManager::CreateRegistrySvcAccountNoPrompts(const platform::context::Context& ctx,
                                                                                const std::vector<OptionFunc>& opts) {
  return create(ctx, kRegistry, false, opts);
}

}  // namespace zelctl::handler
