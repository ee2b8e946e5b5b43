/*
 * Holds the settings that turn the shared create code into the quillet commands, and builds the
 * group command from them. The account value leads to the quillet pair of handler operations,
 * where --no-prompt style runs take the second of the two. Accounts of this kind carry no scope
 * settings: there is no Scopes flag, no scope check and no default.
 */
#include "cmd/iam/serviceaccount/quillet/quillet.hpp"

#include "cmd/iam/serviceaccount/create/create.hpp"

namespace zelctl::cmd::iam::serviceaccount::quillet {

using create::CheckID;
using create::FlagID;

const create::Kind& QuilletKind() {
  // A function-local static is initialized on first use, even with concurrent callers, and lives
  // until the program ends, so the returned reference stays valid. Nothing is withheld from forms,
  // which is why the create example can offer --output secret. Owner stands first in checks, and
  // ownerProblem supplies its message.
  static const create::Kind k{
      .account = create::AccountKind::Quillet,
      .name = "quillet",
      .aliases = {},
      .shortText = "Manage service accounts for Zelkor Quillet",
      .groupTitle = "Quillet:",
      .groupExample = "    To create a new service account that can be used by Zelkor Quillet, run:\n"
                      "        zelctl iam service-accounts quillet create --name sa-quillet --api-key xyz",
      .createShort = "Create a service account for Zelkor Quillet",
      .createExample =
          "    To create a new service account that can be used by Zelkor Quillet, run:\n"
          "        zelctl iam service-accounts quillet create --name sa-quillet --api-key xyz\n"
          "\n"
          "    To export the service account credential in Kubernetes secret format, run:\n"
          "        zelctl iam service-accounts quillet create --output secret --name sa-quillet --api-key xyz",
      .failureAnnotation = "could not create the service account for Zelkor Quillet",
      .firstLogLine = "Creating a new service account for the Zelkor Quillet",
      .flags = {FlagID::Output, FlagID::OutputFile, FlagID::Name, FlagID::OwningTeam, FlagID::Validity},
      .forms = zelkorauthsecret::kFormats,
      .withheld = {},
      .validFormat = nullptr,
      .defaultScopes = {},
      .scopesUsage = "",
      .checks = {CheckID::Owner, CheckID::Name, CheckID::Server, CheckID::APIKey, CheckID::Validity,
                 CheckID::OutputFormat},
      .ownerProblem = "an owner team must be set with --{}",
      .minValidity = 0,
      .serviceAccountAuth = false,
      .ociRegistry = false,
  };
  return k;
}

std::shared_ptr<platform::cli::Command> GetQuilletCmd(const platform::cli::Group& group) {
  return create::GroupCmd(QuilletKind(), group);
}

}  // namespace zelctl::cmd::iam::serviceaccount::quillet
