/*
 * Binds the command-line flags that redirect image and chart pulls, and turns their texts into an
 * image registry and a chart repository description. BindFlags hands the raw text fields of a
 * CustomSources to a flag set, either under the global names or under a component's prefix. Parse
 * then derives Registry and Repository from those texts, so it has to run after the flags have
 * been filled. Bad repository texts come back as error results that name the component, or
 * "default" for the global one.
 */
#include "pkg/manifestgen/custom_sources.hpp"

#include <fmt/format.h>

#include "platform/text/text.hpp"
#include "platform/url/url.hpp"

namespace zelctl::manifestgen {

namespace errors = platform::errors;
using platform::text::Quote;

namespace {

// The flags of one record in help order: the name after the prefix, the help
// of the global flag, the help of a component's flag (the flag prefix goes
// between its two parts) and the text it fills. Every command builds these
// flags at start-up, so the texts are joined without a format parser.
struct sourceFlag {
  std::string_view name;
  std::string_view globalHelp;
  std::string_view componentHelpBefore;
  std::string_view componentHelpAfter;
  // A pointer to member, so the one constant table serves every CustomSources object.
  std::string CustomSources::*field;
};

constexpr sourceFlag kSourceFlags[] = {
    {"custom-image-registry",
     "Custom OCI registry from which images should be pulled in-cluster. Used by default for every component which "
     "doesn't have a manual override. If unspecified, per-component defaults apply. Implies the 'custom' region",
     "Custom OCI registry for pulling ", " images", &CustomSources::RegistryRaw},
    {"custom-chart-repository",
     "Custom OCI registry or Helm repository from which charts should be pulled by Helmfile. Used by default for "
     "every component which doesn't have a manual override. If unspecified, per-component defaults apply. Implies "
     "the 'custom' region. Must be a URL including a scheme.",
     "Custom OCI registry or Helm repository for ",
     " charts. Overrides open source and Zelkor plus images. Must be a URL including a scheme",
     &CustomSources::RepositoryRaw},
    {"custom-chart-repository-username", "Username to use when using a custom non-OCI Helm repository",
     "Username to use when using a custom non-OCI Helm repository for ", " charts.", &CustomSources::Username},
    {"custom-chart-repository-password", "Password to use when using a custom non-OCI Helm repository",
     "Password to use when using a custom non-OCI Helm repository for ", " charts.", &CustomSources::Password},
    {"custom-chart-repository-config", "Path to a dockerconfig json file to use with a custom OCI Helm repository",
     "Path to a dockerconfig json file to use with a custom OCI Helm repository for ", " charts.",
     &CustomSources::RegistryConfig},
    {"custom-chart-repository-ca", "Path a PEM formatted CA bundle used to validate the Helm repository",
     "Path a PEM formatted CA bundle used to validate the Helm repository for ", " charts.",
     &CustomSources::CACertificate},
};

}  // namespace

void CustomSources::BindFlags(platform::cli::FlagSet& flags, std::string_view prefix, bool withImageRegistry) {
  for (const sourceFlag& flag : kSourceFlags) {
    // The row is recognised by the field it fills, so renaming the flag does not affect this test.
    if (flag.field == &CustomSources::RegistryRaw && !withImageRegistry) continue;
    // The flag set receives a pointer into this object, so the object must stay in place for as
    // long as flags can still be set.
    std::string* field = &(this->*flag.field);
    if (prefix.empty()) {
      flags.StringVar(field, std::string(flag.name), "", std::string(flag.globalHelp));
      continue;
    }
    // With the prefix "foo", the first row becomes the flag "foo-custom-image-registry" with the
    // help "Custom OCI registry for pulling foo images".
    std::string name(prefix);
    name.append("-").append(flag.name);
    std::string help(flag.componentHelpBefore);
    help.append(prefix).append(flag.componentHelpAfter);
    flags.StringVar(field, name, "", help);
  }
}

// Registry is replaced first, so it is already updated when the repository text turns out to be
// bad. An empty repository text is a success, and both it and a failure leave Repository as it
// was.
errors::Result<void> CustomSources::Parse(const std::optional<ComponentName>& component) {
  Registry = parseCustomImageRegistry(RegistryRaw);
  if (RepositoryRaw.empty()) return {};
  auto repository = parseCustomChartRepository(*this, component);
  if (!repository) return errors::Unexpected(repository.error());
  Repository = std::move(*repository);
  return {};
}

// Empty input means no override and gives nullopt. The form of the text is not checked here, so
// there is no error to return.
std::optional<ImageRegistry> parseCustomImageRegistry(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  // A text made only of "/" still counts as given.
  return ImageRegistry(trimTrailingSlashes(raw));
}

errors::Result<RepositorySpec> parseCustomChartRepository(const CustomSources& sources,
                                                          const std::optional<ComponentName>& component) {
  // The global repository is the "default" one in messages.
  const std::string word = component ? component->String() : "default";
  auto parsed = platform::url::Parse(sources.RepositoryRaw);
  if (!parsed) {
    return errors::Unexpected(
        fmt::format("failed to parse custom {} chart repository as a URL: {}", word, parsed.error().Text()));
  }
  const platform::url::URL& u = *parsed;
  if (u.Scheme.empty()) {
    return errors::Unexpected(fmt::format("no scheme was given for custom {} chart repository", word));
  }
  // The code below singles out only "oci", so a scheme added to this list would be handled like
  // http and https unless it gets its own branch.
  if (u.Scheme != "http" && u.Scheme != "https" && u.Scheme != "oci") {
    return errors::Unexpected(
        fmt::format("unknown scheme {} given for custom {} chart repository; supported schemes are {}",
                    Quote(u.Scheme), word, "http, https, oci"));
  }
  // "oci://" (or a port alone) would become a repository without an address.
  if (u.Host.empty() || u.Host.front() == ':') {
    return errors::Unexpected(fmt::format("no host was given for custom {} chart repository", word));
  }

  // Only host and path go into the location. Leading slashes are dropped and one is put back if a
  // path remains: host "reg:5000" with path "//charts" gives "reg:5000/charts", and with path "/"
  // just "reg:5000".
  std::string location = u.Host;
  std::string_view path = u.Path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!path.empty()) location += "/" + std::string(path);

  RepositorySpec spec;
  // Component "foo" gets "custom-foo", which keeps its repository apart from the global "custom".
  spec.name = component ? "custom-" + component->String() : std::string("custom");
  if (u.Scheme == "oci") {
    // An OCI address is stored without its scheme, so the oci flag is what tells it apart from an
    // HTTP one.
    spec.url = location;
    spec.oci = true;
  } else {
    spec.url = u.Scheme + "://" + location;
  }
  // Copied unchanged for OCI and HTTP repositories alike, even when empty.
  spec.username = sources.Username;
  spec.password = sources.Password;
  spec.registryConfig = sources.RegistryConfig;
  spec.caFile = sources.CACertificate;
  return spec;
}

}  // namespace zelctl::manifestgen
