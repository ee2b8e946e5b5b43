#include "cmd/iam/serviceaccount/create/run.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd/common/common.hpp"
#include "cmd/iam/serviceaccount/common/common.hpp"
#include "cmd/iam/serviceaccount/create/create.hpp"
#include "cmd/runctx/runctx.hpp"
#include "internal/controlplane/manager.hpp"
#include "internal/groups/iam/serviceaccount/handler/handler.hpp"
#include "internal/logging/logging.hpp"
#include "pkg/serviceaccounts/scopes/scopes.hpp"
#include "pkg/settings/settings.hpp"
#include "platform/fs/output_file.hpp"
#include "platform/text/text.hpp"

namespace zelctl::cmd::iam::serviceaccount::create {

namespace cli = platform::cli;
namespace errors = platform::errors;
namespace log = platform::log;
using errors::Result;

namespace {

// Credentials files hold a private key or a registry token.
constexpr mode_t kCredentialsFileMode = 0600;

Result<void> preRun(const Kind& kind, commandState& state, cli::Command& cmd, const std::vector<std::string>& args) {
  createCommandOptions& o = state.options;
  if (auto prepared = prepare(kind, cmd, o); !prepared) return prepared;
  if (!args.empty() && o.name.empty()) o.name = args.front();
  if (auto valid = validate(kind, o); !valid) return valid;
  // The region wins over an explicit address: it is applied after validate,
  // so an empty --api-url is still reported.
  o.server = cmd::common::ServerFor(o.zcpRegion, std::move(o.server));
  if (kind.ociRegistry) {
    o.ociRegistryURL = std::string(cmd::common::IsEU(o.zcpRegion) ? settings::PrivateImageRegistryEU()
                                                                  : settings::PrivateImageRegistryUS());
  }
  if (kind.serviceAccountAuth) {
    auto credential = readCredential(o, cmd.InOrStdin());
    if (!credential) return errors::Unexpected(credential.error());
    state.credential = std::move(*credential);
  }
  return {};
}

Result<void> run(const Kind& kind, commandState& state, cli::Command& cmd) {
  const createCommandOptions& o = state.options;
  const platform::context::Context ctx = RunContext(cmd);
  const auto logger = logging::LoggerFromContext(ctx);
  logger->Info(kind.firstLogLine);

  // Checked before any request, but emptied only once the credentials
  // exist: a failed run keeps what an earlier run saved there.
  std::optional<platform::fs::OutputFile> file;
  if (!o.credentialFile.empty()) {
    auto opened = platform::fs::OutputFile::Open(o.credentialFile, kCredentialsFileMode);
    if (!opened) {
      return errors::Unexpected(
          errors::Wrap(fmt::format("could not open {}", platform::text::Quote(o.credentialFile)), opened.error()));
    }
    file.emplace(std::move(*opened));
  }

  // The credentials as the writer shows them: the server's values in the
  // text form (a registry account's name and token) as text values, the
  // other forms as JSON (the registry's Secret manifest carries them only in
  // base64). A file gets every byte, unless it is a terminal.
  std::optional<common::ResultWriter> result;
  if (file) {
    result.emplace(*file);
  } else {
    result.emplace(cmd.OutOrStdout());
  }
  auto created = createAccount(kind, state, cmd, result->Values());
  if (!created) return errors::Unexpected(errors::Wrap(kind.failureAnnotation, created.error()));
  logger->Info("Service Account", log::String("id", created->id.String()));

  const std::string output = created->credentials + "\n";
  auto written = o.credentialFormat == "text" ? result->Text(output) : result->JSON(output);
  if (!written) {
    logger->Debug("The command was unable to print to the target output", log::Err(written.error()));
    return errors::Unexpected("the command was unable to print to the target output");
  }

  if (o.noPrompt) {
    logger->Info("Service account was created successfully");
    return {};
  }
  std::vector<log::Attr> attrs{log::String("file", o.credentialFile), log::String("format", o.credentialFormat)};
  if (kind.ociRegistry) {
    if (auto names = scopes::GetScopesDisplayName(o.scopes)) {
      attrs.push_back(log::Json("scopes", nlohmann::json(*names)));
    }
  }
  logger->LogAttrs(log::LevelInfo, "Service account was created successfully", std::move(attrs));
  return {};
}

}  // namespace

std::shared_ptr<cli::Command> newCreateCommand(const Kind& kind, std::shared_ptr<commandState> state) {
  auto cmd = std::make_shared<cli::Command>();
  cmd->Use = "create";
  cmd->Short = kind.createShort;
  cmd->Example = kind.createExample;
  cmd->GroupID = kind.name;
  cmd->SilenceUsage = true;

  // The flags point into the state, which lives as long as the command.
  cmd->PreRunE = [kind, state](cli::Command& self, const std::vector<std::string>& args) {
    return preRun(kind, *state, self, args);
  };
  cmd->RunE = [kind, state](cli::Command& self, const std::vector<std::string>&) { return run(kind, *state, self); };
  // Defines the flags; reading the global ones fails until the command
  // hangs under the root, which is why the result does not matter here.
  (void)prepare(kind, *cmd, state->options);
  return cmd;
}

// ---- the account: the handler over a control-plane client of the kind ----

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

Result<createdAccount> createAccount(const Kind& kind, const commandState& state, platform::cli::Command& cmd,
                                     std::function<std::string(std::string_view)> showValue) {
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
  options->ShowValue = std::move(showValue);
  handler::ServiceAccountManager accounts = handler::New(options);

  auto [interactive, nonInteractive] = operations(kind.account);
  auto created = (accounts.*(o.noPrompt ? nonInteractive : interactive))(ctx, {});
  if (!created) return errors::Unexpected(created.error());
  return createdAccount{created->ID, std::move(created->Credentials)};
}

}  // namespace zelctl::cmd::iam::serviceaccount::create
