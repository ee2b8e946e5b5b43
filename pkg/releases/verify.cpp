/*
 * Compares SHA-256 digests, verifies detached signatures and looks up an archive's digest in a
 * checksum list. The functions share no state and do not call each other. The empty string that
 * checksumFor gives for an unlisted archive can never pass verifyChecksum, since a computed digest
 * has 64 digits.
 */
#include "pkg/releases/verify.hpp"

#include <vector>

#include "pkg/settings/settings.hpp"
#include "platform/crypto/digest.hpp"
#include "platform/pgp/pgp.hpp"
#include "platform/text/text.hpp"

namespace zelctl::releases {

namespace errors = platform::errors;

errors::Result<bool> verifyChecksum(std::string_view data, std::string_view expected) {
  auto digest = platform::crypto::Sha256(data);
  if (!digest) return errors::Unexpected(digest.error());
  return platform::crypto::HexEncode(*digest) == expected;
}

errors::Result<void> verifySignature(std::string_view data, std::string_view signature,
                                     std::string_view armoredKey) {
  // The choice is made before the key is read, so a given key that cannot be decoded fails and
  // does not fall back to the built-in one.
  if (armoredKey.empty()) armoredKey = settings::ReleaseSigningPublicKey();
  auto ring = platform::pgp::KeyRing::ReadArmored(armoredKey);
  if (!ring) return errors::Unexpected(errors::Wrap("failed to decode the entities in the public key", ring.error()));
  if (auto checked = ring->CheckDetachedSignature(data, signature); !checked) {
    return errors::Unexpected(errors::Wrap("failed to verify detached signature", checked.error()));
  }
  return {};
}

std::string checksumFor(std::string_view list, std::string_view archive) {
  constexpr std::string_view kSeparator = "  ";
  std::size_t start = 0;
  // Equality is allowed, so an empty list or one ending in a line break gives one last empty line.
  // On the last line end is the size, which puts start past it and ends the loop.
  while (start <= list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = platform::text::TrimSpace(list.substr(start, end - start));
    start = end + 1;

    std::vector<std::string_view> pieces;
    for (std::size_t from = 0;;) {
      std::size_t at = line.find(kSeparator, from);
      pieces.push_back(line.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
      if (at == std::string_view::npos) break;
      from = at + kSeparator.size();
    }
    if (pieces.size() >= 2 && pieces[1] == archive) return std::string(pieces[0]);
  }
  return "";
}

}  // namespace zelctl::releases
