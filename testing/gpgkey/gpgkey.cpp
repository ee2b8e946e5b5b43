/*
 * Drives the gpg command line against a private home directory, so a test's keys stay apart from
 * the user's keyring. The constructor makes the key and keeps its fingerprint, which signing later
 * uses to select it. Every gpg call goes through one helper that sets the home and turns a failure
 * into an exception carrying gpg's own messages.
 */
#include "testing/gpgkey/gpgkey.hpp"

#include <sys/stat.h>

#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/process/process.hpp"

namespace zelctl::testutil {

namespace process = platform::process;

bool GpgKey::Available() { return process::LookPath("gpg").has_value(); }

GpgKey::GpgKey(Signer signer, const std::string& uid) {
  ::chmod(home_.path().c_str(), 0700);  // gpg warns about a home others may read
  const bool primarySigns = signer == Signer::Primary;
  gpg({"--quick-generate-key", uid, "ed25519", primarySigns ? "sign" : "cert", "never"});
  std::istringstream listing(gpg({"--list-keys", "--with-colons", uid}));
  for (std::string line; std::getline(listing, line);) {
    if (line.rfind("fpr:", 0) == 0) {
      // fpr:::::::::<FINGERPRINT>:
      std::size_t end = line.rfind(':', line.size() - 2);
      // For "fpr:::::::::ABCD:" the search skips the closing colon and stops at the one before A;
      // the length leaves out both, giving ABCD.
      fingerprint_ = line.substr(end + 1, line.size() - end - 2);
      // The first fpr record is the primary key's.
      break;
    }
  }
  if (fingerprint_.empty()) throw std::runtime_error("gpg made no key");
  if (!primarySigns) gpg({"--quick-add-key", fingerprint_, "ed25519", "sign", "never"});
}

GpgKey::~GpgKey() {
  process::Command kill;
  kill.program = "gpgconf";
  kill.args = {"--kill", "gpg-agent"};
  kill.env = {{"GNUPGHOME", Home()}};
  (void)process::Run(kill);
}

std::string GpgKey::ArmoredPublicKey() const { return gpg({"--armor", "--export"}); }

void GpgKey::Import(const std::string& armored) const { gpg({"--import"}, armored); }

std::string GpgKey::Sign(std::string_view data, bool armored) const {
  // Given the primary's fingerprint, gpg picks a key under it that can sign, so this serves both
  // Signer kinds.
  return gpg({armored ? "--armor" : "--no-armor", "--local-user", fingerprint_, "--detach-sign", "--output", "-"},
             std::string(data));
}

std::string GpgKey::gpg(const std::vector<std::string>& args, const std::string& input) const {
  process::Command cmd;
  cmd.program = "gpg";
  cmd.args = {"--batch", "--quiet", "--no-tty", "--pinentry-mode", "loopback", "--passphrase", ""};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env = {{"GNUPGHOME", Home()}};
  cmd.stdin_data = input;
  std::string errors;
  cmd.stderr_writer = [&errors](std::string_view s) { errors.append(s); };
  auto out = process::Output(cmd);
  if (!out) throw std::runtime_error("gpg " + args.front() + ": " + out.error().Text() + ": " + errors);
  return *out;
}

}  // namespace zelctl::testutil
