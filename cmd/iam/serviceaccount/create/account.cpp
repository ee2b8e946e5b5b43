#include <memory>
#include <utility>
#include <vector>

#include "cmd/common/common.hpp"
#include "cmd/iam/serviceaccount/common/common.hpp"
#include "cmd/iam/serviceaccount/create/run.hpp"
#include "cmd/runctx/runctx.hpp"
#include "internal/controlplane/manager.hpp"
#include "internal/groups/iam/serviceaccount/handler/handler.hpp"

namespace zelctl::cmd::iam::serviceaccount::create {

namespace errors = platform::errors;
using errors::Result;

namespace {

using Operation = Result<handler::CreatedAccount> (handler::ServiceAccountManager::*)(
    const platform::context::Context&, const std::vector<handler::OptionFunc>&);

// The handler's interactive and non-interactive operation for kind.
std::pair<Operation, Operation> operations(AccountKind kind) {
  using M = handler::ServiceAccountManager;
  switch (kind) {
    case AccountKind::Agent:
      return {&M::CreateKubernetesAgentSvcAccount, &M::CreateKubernetesAgentSvcAccountNoPrompts};
    case AccountKind::CustomIntegration:
      return {&M::CreateCustomSvcAccount, &M::CreateCustomSvcAccountNoPrompts};
    case AccountKind::Quillet:
      return {&M::CreateQuilletSvcAccount, &M::CreateQuilletSvcAccountNoPrompts};
    case AccountKind::Registry:
      break;
  }
  return {&M::CreateRegistrySvcAccount, &M::CreateRegistrySvcAccountNoPrompts};
}

std::vector<std::shared_ptr<preflight::Check>> checks(const Kind& kind, const createCommandOptions& o,
                                                      const platform::context::Context& ctx) {
  std::vector<std::shared_ptr<preflight::Check>> list;
  if (kind.serviceAccountAuth) {
    list.push_back(preflight::New("Zelkor client correct initialization", [](preflight::Check& check) -> Result<void> {
      if (!check.ZelkorClient) return errors::Unexpected("could not correctly initialize the zelkor client, try again");
      return {};
    }));
    if (o.apiKey.empty()) return list;
  }
  list.push_back(cmd::common::APIKeyCheck(ctx));
  return list;
}

std::shared_ptr<controlplane::Manager> manager(const Kind& kind, const commandState& state) {
  const createCommandOptions& o = state.options;
  if (!kind.serviceAccountAuth) return controlplane::Default(o.server, o.apiKey);
  // The authenticators come last: the second pass of the options rebuilds
  // the providers with the one left by the first (the service account's
  // when both are given).
  std::vector<controlplane::Option> options{
      controlplane::WithServiceAccountRESTProviderOptions({controlplane::serviceaccounts::providers::WithEllipticCurve()}),
      controlplane::WithAccountRESTProviderOptions(),
  };
  if (!o.apiKey.empty()) options.push_back(controlplane::WithAPITokenAuthProvider(o.apiKey));
  if (state.credential) options.push_back(controlplane::WithServiceAccountAuthProvider(*state.credential));
  return controlplane::NewWithOptions(o.server, options);
}

}  // namespace

Result<createdAccount> createAccount(const Kind& kind, const commandState& state, platform::cli::Command& cmd) {
  const createCommandOptions& o = state.options;
  const platform::context::Context ctx = RunContext(cmd);
  auto options = std::make_shared<handler::Options>();
  options->Name = o.name;
  options->OwnerValue = o.owner;
  options->Format = o.credentialFormat;
  options->Validity = o.validity;
  options->Scopes = o.scopes;
  options->OciRegistryURL = o.ociRegistryURL;
  options->ZelkorClient = manager(kind, state);
  options->Checks = checks(kind, o, ctx);
  options->StdErr = platform::term::Output(cmd.ErrOrStderr());
  options->StdIn = platform::term::Input(cmd.InOrStdin());
  handler::ServiceAccountManager accounts = handler::New(options);

  auto [interactive, nonInteractive] = operations(kind.account);
  auto created = (accounts.*(o.noPrompt ? nonInteractive : interactive))(ctx, {});
  if (!created) return errors::Unexpected(created.error());
  return createdAccount{created->ID, std::move(created->Credentials)};
}

}  // namespace zelctl::cmd::iam::serviceaccount::create
