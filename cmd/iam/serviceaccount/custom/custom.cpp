/*
 * Describes the custom integration kind as one table of data and hands it to the shared create
 * code, which builds the commands from it. Its account value selects the handler's custom
 * integration operations at run time, and with serviceAccountAuth false the control-plane client
 * is made from the server address and API key alone.
 */
#include "cmd/iam/serviceaccount/custom/custom.hpp"

#include "cmd/iam/serviceaccount/create/create.hpp"

namespace zelctl::cmd::iam::serviceaccount::custom {

using create::CheckID;
using create::FlagID;

namespace {

// Serves as both groupExample and createExample, so an edit changes both help texts. Each doubled
// backslash prints as one shell line continuation, which must stay the last character of its line.
constexpr const char* kExample =
    "    To create a new service account with the ability to create other service accounts, run:\n"
    "        zelctl iam service-accounts custom-integration create \\\n"
    "          --name sa-custom-integration \\\n"
    "          --scopes svcaccount-write \\\n"
    "          --output-file svcaccount-write-credential.json \\\n"
    "          --api-key xyz";

}  // namespace

const create::Kind& CustomKind() {
  // Built once, on the first call; designated initializers must keep the order in which Kind
  // declares its fields. ScopesPresent is checked with no default scopes to fall back on, and
  // without an Owner check ownerProblem stays empty.
  static const create::Kind k{
      .account = create::AccountKind::CustomIntegration,
      .name = "custom-integration",
      .aliases = {"ci"},
      .shortText = "Manage service accounts for custom integrations with the Zelkor Control Plane",
      .groupTitle = "Custom Integration:",
      .groupExample = kExample,
      .createShort = "Create a new service account for custom integrations with the Zelkor Control Plane",
      .createExample = kExample,
      .failureAnnotation = "could not create the service account for Zelkor custom integration",
      .firstLogLine = "Creating a new service account for custom integrations with the Zelkor Control Plane",
      .flags = {FlagID::Output, FlagID::OutputFile, FlagID::Scopes, FlagID::Name, FlagID::OwningTeam,
                FlagID::Validity},
      .forms = zelkorauthsecret::kFormats,
      // Custom integrations get their credentials as JSON or text, never as
      // a Secret manifest, though the help names it.
      .withheld = {"secret"},
      .validFormat = nullptr,
      .defaultScopes = {},
      .scopesUsage = "The scopes for which the service account will be created.",
      .checks = {CheckID::Name, CheckID::Server, CheckID::APIKey, CheckID::Validity, CheckID::OutputFormat,
                 CheckID::ScopesPresent},
      .ownerProblem = "",
      .minValidity = 0,
      .serviceAccountAuth = false,
      .ociRegistry = false,
  };
  return k;
}

std::shared_ptr<platform::cli::Command> GetCmd(const platform::cli::Group& group) {
  return create::GroupCmd(CustomKind(), group);
}

}  // namespace zelctl::cmd::iam::serviceaccount::custom
