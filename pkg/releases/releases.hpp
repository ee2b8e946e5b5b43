#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/http/http.hpp"
#include "platform/semver/semver.hpp"

// The release store: the maker's download site, which tells the latest
// release and serves release archives with their checksum lists and
// signatures. A binary is handed out only after the archive's SHA-256
// digest, the archive's signature and the binary's signature were checked.
//
// Site layout, for project P, version V ("latest" or a semantic version as
// written), name N, operating system O and architecture A, below BaseURL:
//   P/versions.json              the version index
//   P/V/N-O-A.zip                the release archive (N and N.sig inside)
//   P/V/N-SHA256SUMS             the checksum list
//   P/V/N-O-A.zip.sig            the archive's detached signature
// Every request is a GET through the store's doer with the caller's
// context; only status 200 counts; nothing is retried, logged or written to
// disk. Downloads are held in memory for the call.
namespace zelctl::releases {

// Anything that sends an HTTP request: any HTTP client fits.
using HTTPRequestDoer = platform::http::Doer;

// The most each file of the site may hold; a longer answer fails the
// request ("answer body larger than the limit of 4 MiB") before more of it
// is read. The index lists a few hundred bytes per release, the checksum
// list one line per file, a signature is under a kilobyte, and the archive
// holds one program of some megabytes: each limit leaves a hundredfold room.
inline constexpr std::size_t kMaxIndexBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxChecksumListBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxSignatureBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxArchiveBytes = std::size_t{256} << 20;

// The failures with fixed texts.
extern const platform::errors::Error ErrFetchTag;               // "failed to fetch the target tag"
extern const platform::errors::Error ErrInvalidVersion;         // "the target version tag is not valid SemVer"
extern const platform::errors::Error ErrFetchRelease;           // "failed to fetch the target release"
extern const platform::errors::Error ErrFetchReleaseChecksum;   // "failed to fetch the target release checksum"
extern const platform::errors::Error ErrFetchReleaseSignature;  // "failed to fetch the target release signature"

// The operations of a release store. Texts are used as given. Archives and
// binaries come back as their bytes (the size is their length).
class ArtefactStore {
 public:
  virtual ~ArtefactStore() = default;

  // The operations below with the version "latest".
  virtual platform::errors::Result<std::string> FetchLatestReleaseArchive(const platform::context::Context& ctx,
                                                                          const std::string& name,
                                                                          const std::string& os,
                                                                          const std::string& arch) = 0;
  virtual platform::errors::Result<std::string> FetchLatestReleaseArchiveChecksum(
      const platform::context::Context& ctx, const std::string& checksumFile, const std::string& os,
      const std::string& arch) = 0;
  virtual platform::errors::Result<std::string> FetchLatestReleaseArchiveSignature(
      const platform::context::Context& ctx, const std::string& name, const std::string& os,
      const std::string& arch) = 0;
  virtual platform::errors::Result<std::string> FetchLatestVerifiedBinary(const platform::context::Context& ctx,
                                                                          const std::string& name,
                                                                          const std::string& binaryName,
                                                                          const std::string& os,
                                                                          const std::string& arch) = 0;

  // The whole archive N-O-A.zip of a version; "failed to fetch the target
  // release" for a status other than 200.
  virtual platform::errors::Result<std::string> FetchReleaseArchive(const platform::context::Context& ctx,
                                                                    const std::string& name,
                                                                    const std::string& version,
                                                                    const std::string& os,
                                                                    const std::string& arch) = 0;
  // The digest that the checksum list checksumFile of a version gives for
  // this store's own archive (its Project, not a name), or "" when it lists
  // none; "failed to fetch the target release checksum" for a status other
  // than 200.
  virtual platform::errors::Result<std::string> FetchReleaseArchiveChecksum(const platform::context::Context& ctx,
                                                                            const std::string& checksumFile,
                                                                            const std::string& version,
                                                                            const std::string& os,
                                                                            const std::string& arch) = 0;
  // The archive's detached signature; "failed to fetch the target release
  // signature" for a status other than 200.
  virtual platform::errors::Result<std::string> FetchReleaseArchiveSignature(const platform::context::Context& ctx,
                                                                             const std::string& name,
                                                                             const std::string& version,
                                                                             const std::string& os,
                                                                             const std::string& arch) = 0;
  // The binary binaryName (with ".exe" for windows) of a release archive,
  // once the archive's digest, the archive's signature and the binary's
  // signature (binaryName ".sig" in the archive) have been verified against
  // the built-in release-signing key.
  virtual platform::errors::Result<std::string> FetchVerifiedBinary(const platform::context::Context& ctx,
                                                                    const std::string& name,
                                                                    const std::string& binaryName,
                                                                    const std::string& version,
                                                                    const std::string& os,
                                                                    const std::string& arch) = 0;
  // The latest version that the version index names.
  virtual platform::errors::Result<platform::semver::Version> LatestAvailableVersion(
      const platform::context::Context& ctx) = 0;
};

// The release store over a download site. Calls on one store must not
// overlap with SetClient.
class GenericStore : public ArtefactStore {
 public:
  GenericStore(std::string baseURL, std::string project, std::shared_ptr<HTTPRequestDoer> doer);

  std::string BaseURL;  // the site's base address, no trailing "/"
  std::string Project;  // first path segment and prefix of the archive names

  // Replaces the HTTP doer for every later request.
  void SetClient(std::shared_ptr<HTTPRequestDoer> doer) { doer_ = std::move(doer); }

  platform::errors::Result<std::string> FetchLatestReleaseArchive(const platform::context::Context& ctx,
                                                                  const std::string& name, const std::string& os,
                                                                  const std::string& arch) override;
  platform::errors::Result<std::string> FetchLatestReleaseArchiveChecksum(const platform::context::Context& ctx,
                                                                          const std::string& checksumFile,
                                                                          const std::string& os,
                                                                          const std::string& arch) override;
  platform::errors::Result<std::string> FetchLatestReleaseArchiveSignature(const platform::context::Context& ctx,
                                                                           const std::string& name,
                                                                           const std::string& os,
                                                                           const std::string& arch) override;
  platform::errors::Result<std::string> FetchLatestVerifiedBinary(const platform::context::Context& ctx,
                                                                  const std::string& name,
                                                                  const std::string& binaryName,
                                                                  const std::string& os,
                                                                  const std::string& arch) override;
  platform::errors::Result<std::string> FetchReleaseArchive(const platform::context::Context& ctx,
                                                            const std::string& name, const std::string& version,
                                                            const std::string& os,
                                                            const std::string& arch) override;
  platform::errors::Result<std::string> FetchReleaseArchiveChecksum(const platform::context::Context& ctx,
                                                                    const std::string& checksumFile,
                                                                    const std::string& version,
                                                                    const std::string& os,
                                                                    const std::string& arch) override;
  platform::errors::Result<std::string> FetchReleaseArchiveSignature(const platform::context::Context& ctx,
                                                                     const std::string& name,
                                                                     const std::string& version,
                                                                     const std::string& os,
                                                                     const std::string& arch) override;
  platform::errors::Result<std::string> FetchVerifiedBinary(const platform::context::Context& ctx,
                                                            const std::string& name, const std::string& binaryName,
                                                            const std::string& version, const std::string& os,
                                                            const std::string& arch) override;
  platform::errors::Result<platform::semver::Version> LatestAvailableVersion(
      const platform::context::Context& ctx) override;

 private:
  // The body of a GET of BaseURL/path when the status is 200; the transport
  // error unchanged (among them a body past maxBytes); onStatus for any
  // other status.
  platform::errors::Result<std::string> get(const platform::context::Context& ctx, const std::string& path,
                                            const platform::errors::Error& onStatus, std::size_t maxBytes);

  std::shared_ptr<HTTPRequestDoer> doer_;
};

// The default store: the download site of the build's settings, project
// "zelctl", the platform's default HTTP client. It lives for the process.
std::shared_ptr<GenericStore> Default();

// Replaces the default store's doer for the rest of the process (not while
// a request of the store runs).
void SetClient(std::shared_ptr<HTTPRequestDoer> doer);

// The default store's LatestAvailableVersion.
platform::errors::Result<platform::semver::Version> LatestAvailableVersion(const platform::context::Context& ctx);

}  // namespace zelctl::releases
