#include "pkg/settings/settings.hpp"

// Only the two settings of the download site are defined here: a test build
// links its own definitions of exactly these in place of this file (see
// testing/fakedownloadsite).

#ifndef ZEL_SETTING_DOWNLOAD_URL
#define ZEL_SETTING_DOWNLOAD_URL "https://dl.zelkor.io"
#endif

namespace zelctl::settings {

namespace {

// Generated from the file named by ZEL_SETTING_RELEASE_PUBLIC_KEY_FILE.
constexpr char kReleaseSigningPublicKey[] =
#include "pkg/settings/release_signing_key.inc"
    ;

}  // namespace

std::string_view DownloadSiteUrl() { return ZEL_SETTING_DOWNLOAD_URL; }
std::string_view ReleaseSigningPublicKey() { return kReleaseSigningPublicKey; }

}  // namespace zelctl::settings
