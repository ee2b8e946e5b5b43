/*
 * Supplies the registry kind to the shared create code, which makes the group command from it.
 * Setting ociRegistry has two effects there: the pre-run step fills in the EU or US image registry
 * address according to the region, and a prompting run logs the display names of the scopes. The
 * output forms and their validity test come from imagepullsecret, since the credential is a
 * registry login.
 */
#include "cmd/iam/serviceaccount/registry/registry.hpp"

#include "cmd/iam/serviceaccount/create/create.hpp"
#include "pkg/serviceaccounts/formats/imagepullsecret/imagepullsecret.hpp"

namespace zelctl::cmd::iam::serviceaccount::registry {

using create::CheckID;
using create::FlagID;

const create::Kind& RegistryKind() {
  // The std::string around kFirstExample starts the concatenation, because the literals after it
  // cannot be appended to a plain character pointer. The sole default scope is
  // cert-manager-components. ScopesPresent is listed ahead of ScopeNames, so presence comes before
  // the names themselves. A scope added to the product also needs a place in scopesUsage, whose
  // list of valid options is fixed text.
  static const create::Kind k{
      .account = create::AccountKind::Registry,
      .name = "registry",
      .aliases = {"reg"},
      .shortText = "Manage Zelkor OCI registry credentials",
      .groupTitle = "Registry:",
      .groupExample = kFirstExample,
      .createShort = "Create a service account for accessing the Zelkor OCI registry",
      .createExample =
          std::string(kFirstExample) +
          "\n\n"
          "    To create a new service account with access to the container images of plus cert-manager, Zelkor "
          "Enhanced Issuer, and Approver Policy Plus, run:\n"
          "        zelctl iam service-accounts registry create --scopes "
          "cert-manager-components,plus-zelkor-issuer,plus-approver-policy --name zelkor-image-pull-secret "
          "--api-key xyz\n"
          "\n"
          "    To export the service account credential in Kubernetes secret format, run:\n"
          "        zelctl iam service-accounts registry create --output secret --name zelkor-image-pull-secret "
          "--scopes cert-manager-components --api-key xyz",
      .failureAnnotation = "could not create the service account for Zelkor OCI registry",
      .firstLogLine = "Creating a new service account for Zelkor OCI registry",
      .flags = {FlagID::Output, FlagID::OutputFile, FlagID::Scopes, FlagID::Name, FlagID::OwningTeam,
                FlagID::Validity},
      .forms = imagepullsecret::kFormats,
      .withheld = {},
      .validFormat = imagepullsecret::IsValidFormat,
      .defaultScopes = {"cert-manager-components"},
      .scopesUsage = "The scope for which the service account will be created. Valid options are: "
                     "cert-manager-components, plus-approver-policy, plus-zelkor-issuer",
      .checks = {CheckID::Owner, CheckID::Name, CheckID::Server, CheckID::APIKey, CheckID::ScopesPresent,
                 CheckID::ScopeNames, CheckID::Validity, CheckID::OutputFormat},
      .ownerProblem = "an owner team must be set with --{}",
      .minValidity = 0,
      .serviceAccountAuth = false,
      .ociRegistry = true,
  };
  return k;
}

std::shared_ptr<platform::cli::Command> GetRegistryCmd(const platform::cli::Group& group) {
  // Passes the one static Kind, so the group and its create command are described by the same
  // data.
  return create::GroupCmd(RegistryKind(), group);
}

}  // namespace zelctl::cmd::iam::serviceaccount::registry
