/*
 * Downloads release files over HTTP and hands out a program binary only after its checks pass.
 * Requests go through GenericStore::get, which applies a size limit and turns a status other than
 * 200 into the error its caller chose. The single-file fetchers check the version, build a path
 * below Project and call get; FetchVerifiedBinary chains them with the digest, signature and zip
 * steps, and the "Latest" forms pass "latest" as the version. The free functions at the end work
 * on one shared store, so a doer set there serves all later requests of that store.
 */
#include "pkg/releases/releases.hpp"

#include <fmt/format.h>

#include "pkg/settings/settings.hpp"
#include "pkg/releases/manifest/manifest.hpp"
#include "pkg/releases/verify.hpp"
#include "platform/text/text.hpp"
#include "platform/zip/zip.hpp"

namespace zelctl::releases {

namespace errors = platform::errors;
using platform::context::Context;
using platform::semver::Version;

// The fetch errors are handed to get and stand for a status other than 200, which tells a caller
// which file was refused. Transport errors bypass them.
const errors::Error ErrFetchTag = errors::New("failed to fetch the target tag");
const errors::Error ErrInvalidVersion = errors::New("the target version tag is not valid SemVer");
const errors::Error ErrFetchRelease = errors::New("failed to fetch the target release");
const errors::Error ErrFetchReleaseChecksum = errors::New("failed to fetch the target release checksum");
const errors::Error ErrFetchReleaseSignature = errors::New("failed to fetch the target release signature");

namespace {

constexpr char kLatest[] = "latest";

// For example, "zelctl", "linux" and "amd64" give "zelctl-linux-amd64.zip". The parts are not
// normalised, so their case reaches the address.
std::string archiveFilename(const std::string& name, const std::string& os, const std::string& arch) {
  return name + "-" + os + "-" + arch + ".zip";
}

// Built on archiveFilename so that the two names cannot drift apart: "zelctl-linux-amd64.zip.sig".
std::string archiveSignatureFilename(const std::string& name, const std::string& os, const std::string& arch) {
  return archiveFilename(name, os, arch) + ".sig";
}

std::string checksumFilename(const std::string& name) { return name + "-SHA256SUMS"; }

// Takes the complete file name, extension included: "zelctl.exe" gives "zelctl.exe.sig".
std::string binarySignatureFilename(const std::string& binary) { return binary + ".sig"; }

// "latest", or a semantic version in the lenient form.
errors::Result<void> checkVersion(const std::string& version) {
  // The parsed value is dropped: the version goes into the path exactly as written. The comparison
  // with "latest" is case-sensitive, so "Latest" is refused with ErrInvalidVersion.
  if (version == kLatest || Version::Parse(version)) return {};
  return errors::Unexpected(ErrInvalidVersion);
}

// Ignores case, so "Windows" counts too; this decides only the ".exe" suffix, not the archive
// name.
bool isWindows(const std::string& os) { return platform::text::ToLower(os) == "windows"; }

}  // namespace

GenericStore::GenericStore(std::string baseURL, std::string project, std::shared_ptr<HTTPRequestDoer> doer)
    : BaseURL(std::move(baseURL)), Project(std::move(project)), doer_(std::move(doer)) {}

// Shared by all downloads of the store. The caller supplies the error for a refused file and the
// size limit, as both depend on the kind of file.
errors::Result<std::string> GenericStore::get(const Context& ctx, const std::string& path,
                                              const errors::Error& onStatus, std::size_t maxBytes) {
  auto request = platform::http::NewRequest(ctx, "GET", BaseURL + "/" + path);
  if (!request) return errors::Unexpected(request.error());
  // The limit travels with the request, so it must be set before Do runs.
  request->MaxBodyBytes = maxBytes;
  auto response = doer_->Do(*request);
  if (!response) return errors::Unexpected(response.error());
  // Other success codes are refused too: a 206 would carry only part of a file.
  if (response->StatusCode != 200) return errors::Unexpected(onStatus);
  return std::move(response->Body);
}

// Uses only the tag of the index's latest entry. Decode accepts an index without that tag, so it
// is left to Parse to judge the text, and its result is returned unchanged.
errors::Result<Version> GenericStore::LatestAvailableVersion(const Context& ctx) {
  auto body = get(ctx, Project + "/versions.json", ErrFetchTag, kMaxIndexBytes);
  if (!body) return errors::Unexpected(body.error());
  auto index = manifest::Decode(*body);
  if (!index) return errors::Unexpected(index.error());
  return Version::Parse(index->Latest.Tag);
}

errors::Result<std::string> GenericStore::FetchReleaseArchive(const Context& ctx, const std::string& name,
                                                              const std::string& version, const std::string& os,
                                                              const std::string& arch) {
  // Checked before the path is built, so a malformed version costs no request.
  if (auto ok = checkVersion(version); !ok) return errors::Unexpected(ok.error());
  return get(ctx, Project + "/" + version + "/" + archiveFilename(name, os, arch), ErrFetchRelease, kMaxArchiveBytes);
}

errors::Result<std::string> GenericStore::FetchReleaseArchiveSignature(const Context& ctx, const std::string& name,
                                                                       const std::string& version,
                                                                       const std::string& os,
                                                                       const std::string& arch) {
  if (auto ok = checkVersion(version); !ok) return errors::Unexpected(ok.error());
  return get(ctx, Project + "/" + version + "/" + archiveSignatureFilename(name, os, arch), ErrFetchReleaseSignature,
             kMaxSignatureBytes);
}

// The caller names the list, but the entry looked up is built from Project, os and arch. With
// Project "zelctl" on linux and amd64 that is "zelctl-linux-amd64.zip".
errors::Result<std::string> GenericStore::FetchReleaseArchiveChecksum(const Context& ctx,
                                                                      const std::string& checksumFile,
                                                                      const std::string& version,
                                                                      const std::string& os,
                                                                      const std::string& arch) {
  if (auto ok = checkVersion(version); !ok) return errors::Unexpected(ok.error());
  auto list = get(ctx, Project + "/" + version + "/" + checksumFile, ErrFetchReleaseChecksum, kMaxChecksumListBytes);
  if (!list) return errors::Unexpected(list.error());
  // The store's own archive, whatever name the caller fetches.
  return checksumFor(*list, archiveFilename(Project, os, arch));
}

// The first step that fails ends the call, and nothing unverified is returned. The order matters:
// the archive is checked against its digest and signature before it is opened as a zip, and the
// binary inside is then checked against a signature of its own.
errors::Result<std::string> GenericStore::FetchVerifiedBinary(const Context& ctx, const std::string& name,
                                                              const std::string& binaryName,
                                                              const std::string& version, const std::string& os,
                                                              const std::string& arch) {
  const std::string quoted = platform::text::Quote(version);
  // Puts the failed step in front of the cause; the result converts to the return type of this
  // method.
  auto annotated = [](const std::string& annotation, const errors::Error& cause) {
    return errors::Unexpected(errors::Wrap(annotation, cause));
  };

  auto archive = FetchReleaseArchive(ctx, name, version, os, arch);
  if (!archive) return annotated(fmt::format("could not fetch the release archive for {}", quoted), archive.error());

  auto digest = FetchReleaseArchiveChecksum(ctx, checksumFilename(name), version, os, arch);
  // Passed on without an annotation, unlike the other fetches, so a refused list reads just
  // "failed to fetch the target release checksum".
  if (!digest) return errors::Unexpected(digest.error());

  auto match = verifyChecksum(*archive, *digest);
  // Two outcomes have to be told apart: the comparison itself may fail, or it may succeed and
  // yield false. A result holding false still tests as true, hence the second check on *match.
  if (!match) return annotated("checksum verification failed", match.error());
  if (!*match) return errors::Unexpected("checksum verification failed");

  // Requested only once the digest matches, so a damaged archive costs no further download.
  auto signature = FetchReleaseArchiveSignature(ctx, name, version, os, arch);
  if (!signature) {
    return annotated(fmt::format("could not fetch the release archive signature for {}", quoted), signature.error());
  }
  // Has to run before the zip reader is opened, because the archive's bytes are moved into the
  // reader.
  if (auto verified = verifySignature(*archive, *signature, ""); !verified) {
    return annotated("could not verify the release archive signature", verified.error());
  }

  // The archive is whole in memory: reading it cannot fail here, so the
  // step that reads it has no failure of its own.
  auto zip = platform::zip::Reader::Open(std::move(*archive));
  if (!zip) {
    return annotated(fmt::format("could not parse the release archive as a zip file, for release {}", quoted),
                     zip.error());
  }
  // For "zelctl" on windows the entry is "zelctl.exe", and its signature entry below becomes
  // "zelctl.exe.sig".
  const std::string binaryFile = isWindows(os) ? binaryName + ".exe" : binaryName;
  // Inflated, the binary is held to the archive's own limit: a few
  // megabytes of a signed archive could otherwise inflate to gigabytes.
  auto binary = zip->ReadFile(binaryFile, kMaxArchiveBytes);
  if (!binary) {
    return annotated(fmt::format("could not open the binary file in the release archive, for release {}", quoted),
                     binary.error());
  }
  auto binarySignature = zip->ReadFile(binarySignatureFilename(binaryFile), kMaxSignatureBytes);
  if (!binarySignature) {
    return annotated(
        fmt::format("could not open the binary signature file in the release archive, for release {}", quoted),
        binarySignature.error());
  }
  // Verifies the same in-memory bytes that are returned below; nothing is read again in between.
  if (auto verified = verifySignature(*binary, *binarySignature, ""); !verified) {
    return annotated("could not verify the binary signature", verified.error());
  }
  return std::move(*binary);
}

errors::Result<std::string> GenericStore::FetchLatestReleaseArchive(const Context& ctx, const std::string& name,
                                                                    const std::string& os, const std::string& arch) {
  return FetchReleaseArchive(ctx, name, kLatest, os, arch);
}

errors::Result<std::string> GenericStore::FetchLatestReleaseArchiveChecksum(const Context& ctx,
                                                                            const std::string& checksumFile,
                                                                            const std::string& os,
                                                                            const std::string& arch) {
  return FetchReleaseArchiveChecksum(ctx, checksumFile, kLatest, os, arch);
}

errors::Result<std::string> GenericStore::FetchLatestReleaseArchiveSignature(const Context& ctx,
                                                                             const std::string& name,
                                                                             const std::string& os,
                                                                             const std::string& arch) {
  return FetchReleaseArchiveSignature(ctx, name, kLatest, os, arch);
}

// The error texts of FetchVerifiedBinary then quote "latest", not the number of the release behind
// it.
errors::Result<std::string> GenericStore::FetchLatestVerifiedBinary(const Context& ctx, const std::string& name,
                                                                    const std::string& binaryName,
                                                                    const std::string& os, const std::string& arch) {
  return FetchVerifiedBinary(ctx, name, binaryName, kLatest, os, arch);
}

// The store is built on the first call, which C++ makes thread-safe for a local static. Callers
// get copies of the pointer to one object, not stores of their own.
std::shared_ptr<GenericStore> Default() {
  static const std::shared_ptr<GenericStore> store = std::make_shared<GenericStore>(
      std::string(settings::DownloadSiteUrl()), "zelctl", platform::http::DefaultClient());
  return store;
}

// Swaps the doer inside the shared store, so code that already holds a pointer from Default uses
// the new one too.
void SetClient(std::shared_ptr<HTTPRequestDoer> doer) { Default()->SetClient(std::move(doer)); }

errors::Result<Version> LatestAvailableVersion(const Context& ctx) { return Default()->LatestAvailableVersion(ctx); }

}  // namespace zelctl::releases
