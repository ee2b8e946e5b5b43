/*
 * Fills and edits the directory that the fake download site serves. A whole release comes from
 * running the repository's release script; the other functions then read or overwrite single files
 * of that tree, so a test can publish first and change one part afterwards.
 */
#include "testing/fakedownloadsite/release.hpp"

#include <fstream>
#include <stdexcept>

#include "platform/crypto/digest.hpp"
#include "platform/process/process.hpp"

namespace zelctl::testutil {

void MakeRelease(const GpgKey& key, const std::filesystem::path& binary, const std::string& version,
                 const std::filesystem::path& out, const std::string& baseURL) {
  platform::process::Command cmd;
  cmd.program = std::string(ZEL_SOURCE_DIR) + "/scripts/release";
  cmd.args = {"--binary", binary.string(), "--version", version, "--key", key.Fingerprint(),
              "--base-url", baseURL, "--out", out.string()};
  // Points gpg at the key's own home, where the fingerprint passed above can be found.
  cmd.env = {{"GNUPGHOME", key.Home()}};
  std::string errors;
  // Kept for the exception below, so that a failed run shows what the script complained about.
  cmd.stderr_writer = [&errors](std::string_view s) { errors.append(s); };
  if (auto r = platform::process::Run(cmd); !r) {
    throw std::runtime_error("scripts/release: " + r.error().Text() + ": " + errors);
  }
}

std::string ReadSiteFile(const std::filesystem::path& root, const std::string& path) {
  if (!std::filesystem::is_regular_file(root / path)) throw std::runtime_error("no site file " + path);
  return ReadAll(root / path);
}

void WriteSiteFile(const std::filesystem::path& root, const std::string& path, const std::string& content) {
  std::filesystem::create_directories((root / path).parent_path());
  std::ofstream(root / path, std::ios::binary | std::ios::trunc) << content;
}

// Signature and checksum are both taken from the new bytes, so they agree with each other. The
// index and the numbered version directories stay as they were.
void ReplaceLatestArchive(const std::filesystem::path& root, const std::string& archive, const GpgKey& signer) {
  WriteSiteFile(root, kLatestArchive, archive);
  WriteSiteFile(root, kLatestArchiveSignature, signer.Sign(archive));
  auto digest = platform::crypto::Sha256(archive);
  if (!digest) throw std::runtime_error(digest.error().Text());
  WriteSiteFile(root, kLatestChecksums, platform::crypto::HexEncode(*digest) + "  zelctl-linux-amd64.zip\n");
}

// Replaces the whole index, so entries of published versions go. The tag is inserted unescaped and
// must hold no quote or backslash.
void SetLatestTag(const std::filesystem::path& root, const std::string& tag) {
  WriteSiteFile(root, kVersionIndex, "{\"latest\": {\"tag\": \"" + tag + "\"}}\n");
}

}  // namespace zelctl::testutil
