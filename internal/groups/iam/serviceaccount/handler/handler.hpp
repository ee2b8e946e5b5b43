#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/controlplane/manager.hpp"
#include "internal/preflight/preflight.hpp"
#include "internal/tui/step/step.hpp"
#include "platform/context/context.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/errors/errors.hpp"
#include "platform/term/io.hpp"

// The operations behind the `iam service-accounts` commands: a command fills
// one Options record, wraps it with New and calls one operation. Every
// interactive operation has a twin ending in NoPrompts that asks nothing.
namespace zelctl::handler {

using UUID = platform::crypto::UUID;
using ServiceAccount = controlplane::serviceaccounts::providers::ServiceAccount;

struct Options {
  std::string Name;        // of the account to create
  std::string OwnerValue;  // a team identifier or name; the create flows store the team they settle on
  std::string Format;      // credential format for create; "json" or other for list
  std::int64_t Validity = 0;  // credential lifetime in days
  std::int64_t PageSize = 0;  // rows per page of the interactive table
  std::vector<std::string> Scopes;  // sent by the custom-integration and registry kinds
  std::string OciRegistryURL;       // the registry host written into registry credentials
  std::shared_ptr<controlplane::Manager> ZelkorClient;
  std::vector<std::shared_ptr<preflight::Check>> Checks;  // run first
  std::optional<platform::term::Output> StdErr;           // where widgets draw
  platform::term::Input StdIn;                            // where widgets read keys
  std::optional<tui::step::Props> SpinnerProps;           // the look of every spinner step
  // How the text forms of describe and create write a value from elsewhere
  // (an account's name, a registry user or token); the command's result
  // writer gives it. Absent: as it is. The JSON forms keep every value.
  std::function<std::string(std::string_view)> ShowValue;
};

// Changes an Options record before an operation starts.
using OptionFunc = std::function<void(Options&)>;

// A new account: its identifier and its credentials, formatted, without a
// final line feed. The credentials exist nowhere else.
struct CreatedAccount {
  UUID ID;
  std::string Credentials;
};

// What sets the four create flows apart (handler.cpp).
struct createKind;

class ServiceAccountManager {
 public:
  explicit ServiceAccountManager(std::shared_ptr<Options> options) : options_(std::move(options)) {}

  const std::shared_ptr<Options>& options() const { return options_; }

  // ---- create ----
  // Each runs the checks, settles the owning team (asking the user to pick
  // or create one when needed), creates the account and formats its
  // credentials in Format. The NoPrompts twins run the checks without a
  // spinner, take the owning team from OwnerValue or the user's only team,
  // and never create a team.
  platform::errors::Result<CreatedAccount> CreateKubernetesAgentSvcAccount(const platform::context::Context& ctx,
                                                                           const std::vector<OptionFunc>& opts = {});
  platform::errors::Result<CreatedAccount> CreateKubernetesAgentSvcAccountNoPrompts(
      const platform::context::Context& ctx, const std::vector<OptionFunc>& opts = {});
  platform::errors::Result<CreatedAccount> CreateCustomSvcAccount(const platform::context::Context& ctx,
                                                                  const std::vector<OptionFunc>& opts = {});
  platform::errors::Result<CreatedAccount> CreateCustomSvcAccountNoPrompts(const platform::context::Context& ctx,
                                                                           const std::vector<OptionFunc>& opts = {});
  platform::errors::Result<CreatedAccount> CreateQuilletSvcAccount(const platform::context::Context& ctx,
                                                                   const std::vector<OptionFunc>& opts = {});
  platform::errors::Result<CreatedAccount> CreateQuilletSvcAccountNoPrompts(const platform::context::Context& ctx,
                                                                            const std::vector<OptionFunc>& opts = {});
  platform::errors::Result<CreatedAccount> CreateRegistrySvcAccount(const platform::context::Context& ctx,
                                                                    const std::vector<OptionFunc>& opts = {});
  platform::errors::Result<CreatedAccount> CreateRegistrySvcAccountNoPrompts(const platform::context::Context& ctx,
                                                                             const std::vector<OptionFunc>& opts = {});

  // ---- delete, describe, list ----
  // An account is named by its identifier (any form a UUID parses from) or
  // by its exact name; a name that several accounts share is chosen in the
  // selector by the interactive operations and refused by the others.

  // Deletes after the user confirms with Enter, "y" or "Y".
  platform::errors::Result<void> Delete(const platform::context::Context& ctx, const std::string& account);
  platform::errors::Result<void> DeleteNoPrompts(const platform::context::Context& ctx, const std::string& account);
  // The account in format: "json" or the text block.
  platform::errors::Result<std::string> Show(const platform::context::Context& ctx, const std::string& account,
                                             const std::string& format);
  // The account as JSON.
  platform::errors::Result<std::string> ShowNoPrompts(const platform::context::Context& ctx,
                                                      const std::string& account);
  // With Format "json" the accounts as JSON on out; otherwise the
  // interactive table of PageSize rows per page.
  platform::errors::Result<void> List(const platform::context::Context& ctx, std::ostream& out);
  platform::errors::Result<std::vector<ServiceAccount>> ListNoPrompts(const platform::context::Context& ctx);

 private:
  enum class lookupFor { Delete, DeleteNoPrompts, Show, ShowNoPrompts };
  platform::errors::Result<UUID> lookup(const platform::context::Context& ctx, const std::string& text,
                                        lookupFor purpose);
  platform::errors::Result<UUID> listAndSelectServiceAccounts(const platform::context::Context& ctx,
                                                              const std::vector<ServiceAccount>& accounts);
  platform::errors::Result<void> runChecks(const platform::context::Context& ctx, bool interactive);
  platform::errors::Result<CreatedAccount> create(const platform::context::Context& ctx, const createKind& kind,
                                                  bool interactive, const std::vector<OptionFunc>& opts);
  platform::errors::Result<UUID> interactiveOwner(const platform::context::Context& ctx);
  platform::errors::Result<UUID> nonInteractiveOwner(const platform::context::Context& ctx);
  platform::errors::Result<UUID> getOwningTeamUUID(const platform::context::Context& ctx,
                                                   const controlplane::accounts::providers::UserAccountResponse& account,
                                                   const std::string& owner);

  std::shared_ptr<Options> options_;
};

// An account as the describe command shows it: with format "json" its JSON
// form and a line feed; otherwise eight labelled lines padded with blanks to
// the widest as shown, without a final line feed, each value with its tabs
// as four blanks and then written as showValue says (as it is when absent).
// No account fails with "invalid service account was selected".
platform::errors::Result<std::string> format(std::string_view outputFormat, const ServiceAccount* account,
                                             const std::function<std::string(std::string_view)>& showValue = {});

// Accounts as one JSON array and a line feed; no accounts as null.
std::string EncodeAccounts(const std::vector<ServiceAccount>& accounts);

// The date of t in its own offset: "2024/03/07".
std::string FormatDate(const platform::jsonfields::Time& t);

// A manager over options after filling its defaults: an absent record
// becomes an empty one, StdErr standard error, SpinnerProps the program's
// step look (colour "205", the dot frames, one frame every 100 ms); absent
// checks are dropped and every other check gets ZelkorClient.
ServiceAccountManager New(std::shared_ptr<Options> options);

}  // namespace zelctl::handler
