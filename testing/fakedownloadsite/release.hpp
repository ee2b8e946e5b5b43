#pragma once

#include <filesystem>
#include <string>

#include "testing/gpgkey/gpgkey.hpp"

// Releases for the fake download site, made the way the maker makes them.
namespace zelctl::testutil {

// Runs scripts/release: binary published as version below out, signed by
// key, with links in versions.json below baseURL. Throws on failure.
void MakeRelease(const GpgKey& key, const std::filesystem::path& binary, const std::string& version,
                 const std::filesystem::path& out, const std::string& baseURL = "http://127.0.0.1");

// The files of the latest release below a site directory.
inline constexpr char kLatestArchive[] = "zelctl/latest/zelctl-linux-amd64.zip";
inline constexpr char kLatestArchiveSignature[] = "zelctl/latest/zelctl-linux-amd64.zip.sig";
inline constexpr char kLatestChecksums[] = "zelctl/latest/zelctl-SHA256SUMS";
inline constexpr char kVersionIndex[] = "zelctl/versions.json";

std::string ReadSiteFile(const std::filesystem::path& root, const std::string& path);
void WriteSiteFile(const std::filesystem::path& root, const std::string& path, const std::string& content);

// Puts archive in place of the latest one, signed by signer, with a
// checksum list that matches it: what a release with other contents but
// correct outer checks looks like.
void ReplaceLatestArchive(const std::filesystem::path& root, const std::string& archive, const GpgKey& signer);

// A version index whose latest tag is tag.
void SetLatestTag(const std::filesystem::path& root, const std::string& tag);

}  // namespace zelctl::testutil
