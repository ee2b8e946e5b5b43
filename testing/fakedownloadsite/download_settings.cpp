#include <cstdlib>

#include "pkg/settings/settings.hpp"

// The download site's settings of test builds, linked in place of
// pkg/settings/download_site.cpp: a test starts its fake site on a port
// the system picks and makes a throw-away signing key, neither of which is
// known when the program is built, so a test build reads both from its
// environment. Release builds never contain this file.
namespace zelctl::settings {

namespace {

std::string_view fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string_view DownloadSiteUrl() { return fromEnvironment("ZELCTL_TEST_DOWNLOAD_URL"); }
std::string_view ReleaseSigningPublicKey() { return fromEnvironment("ZELCTL_TEST_RELEASE_KEY"); }

}  // namespace zelctl::settings
