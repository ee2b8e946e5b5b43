#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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

 private:
  platform::errors::Result<CreatedAccount> create(const platform::context::Context& ctx, const createKind& kind,
                                                  bool interactive, const std::vector<OptionFunc>& opts);
  platform::errors::Result<UUID> interactiveOwner(const platform::context::Context& ctx);
  platform::errors::Result<UUID> nonInteractiveOwner(const platform::context::Context& ctx);
  platform::errors::Result<UUID> getOwningTeamUUID(const platform::context::Context& ctx,
                                                   const controlplane::accounts::providers::UserAccountResponse& account,
                                                   const std::string& owner);

  std::shared_ptr<Options> options_;
};

// A manager over options after filling its defaults: an absent record
// becomes an empty one, StdErr standard error, SpinnerProps the program's
// step look (colour "205", the dot frames, one frame every 100 ms); absent
// checks are dropped and every other check gets ZelkorClient.
ServiceAccountManager New(std::shared_ptr<Options> options);

}  // namespace zelctl::handler
