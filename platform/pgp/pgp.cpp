#include "platform/pgp/pgp.hpp"

#include <cstdint>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "platform/pgp/rnp_api.hpp"

namespace zelctl::platform::pgp {

namespace {

constexpr std::string_view kBegin = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
constexpr std::string_view kEnd = "-----END PGP PUBLIC KEY BLOCK-----";

// The first armored public-key block of text, from its header line to the
// end of its footer line; empty when there is none.
std::string_view armoredBlock(std::string_view text) {
  std::size_t begin = 0;
  for (;;) {
    begin = text.find(kBegin, begin);
    if (begin == std::string_view::npos) return {};
    if (begin == 0 || text[begin - 1] == '\n') break;
    begin += kBegin.size();
  }
  std::size_t end = text.find(kEnd, begin);
  if (end == std::string_view::npos) return text.substr(begin);
  end += kEnd.size();
  std::size_t eol = text.find('\n', end);
  return text.substr(begin, (eol == std::string_view::npos ? text.size() : eol + 1) - begin);
}

// An input over bytes that outlive it (rnp wants a non-null buffer even
// for no bytes).
class Input {
 public:
  Input(const RnpApi& api, std::string_view bytes) : api_(api) {
    static const std::uint8_t kNothing = 0;
    const auto* data = bytes.empty() ? &kNothing : reinterpret_cast<const std::uint8_t*>(bytes.data());
    rc_ = api_.rnp_input_from_memory(&input_, data, bytes.size(), false);
  }
  ~Input() {
    if (input_ != nullptr) api_.rnp_input_destroy(input_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  rnp_result_t status() const { return rc_; }
  rnp_input_t get() const { return input_; }

 private:
  const RnpApi& api_;
  rnp_input_t input_ = nullptr;
  rnp_result_t rc_ = RNP_SUCCESS;
};

std::string rnpText(const RnpApi& api, rnp_result_t rc) {
  const char* text = api.rnp_result_to_string(rc);
  return text != nullptr ? text : fmt::format("error {:#x}", rc);
}

// Why no signature verified, from the status of the first one.
errors::Error verifyFailure(const RnpApi& api, rnp_op_verify_t op, rnp_result_t rc) {
  std::size_t count = 0;
  if (api.rnp_op_verify_get_signature_count(op, &count) != RNP_SUCCESS || count == 0) {
    return errors::New(fmt::format("no signature found: {}", rnpText(api, rc)));
  }
  rnp_op_verify_signature_t sig = nullptr;
  if (api.rnp_op_verify_get_signature_at(op, 0, &sig) != RNP_SUCCESS) {
    return errors::New(fmt::format("signature not verified: {}", rnpText(api, rc)));
  }
  switch (rnp_result_t status = api.rnp_op_verify_signature_get_status(sig)) {
    case RNP_ERROR_KEY_NOT_FOUND:
      return errors::New("signature made by unknown key");
    case RNP_ERROR_SIGNATURE_INVALID:
      return errors::New("invalid signature");
    case RNP_ERROR_SIGNATURE_EXPIRED:
      return errors::New("signature expired");
    default:
      return errors::New(fmt::format("signature not verified: {}", rnpText(api, status)));
  }
}

}  // namespace

errors::Result<KeyRing> KeyRing::ReadArmored(std::string_view text) {
  std::string_view block = armoredBlock(text);
  if (block.empty()) return errors::Unexpected("no armored public key block found");
  auto loaded = Rnp();
  if (!loaded) return errors::Unexpected(loaded.error());
  const RnpApi& api = **loaded;
  QuietStderr quiet;

  rnp_ffi_t raw = nullptr;
  if (rnp_result_t rc = api.rnp_ffi_create(&raw, RNP_KEYSTORE_GPG, RNP_KEYSTORE_GPG); rc != RNP_SUCCESS) {
    return errors::Unexpected(fmt::format("cannot start OpenPGP: {}", rnpText(api, rc)));
  }
  std::shared_ptr<rnp_ffi_st> ffi(raw, [table = &api](rnp_ffi_t f) {
    QuietStderr quietToo;
    table->rnp_ffi_destroy(f);
  });

  Input input(api, block);
  if (input.status() != RNP_SUCCESS) {
    return errors::Unexpected(fmt::format("invalid key ring: {}", rnpText(api, input.status())));
  }
  if (rnp_result_t rc = api.rnp_import_keys(ffi.get(), input.get(), RNP_LOAD_SAVE_PUBLIC_KEYS, nullptr);
      rc != RNP_SUCCESS) {
    return errors::Unexpected(fmt::format("invalid key ring: {}", rnpText(api, rc)));
  }
  std::size_t keys = 0;
  if (api.rnp_get_public_key_count(ffi.get(), &keys) != RNP_SUCCESS || keys == 0) {
    return errors::Unexpected("invalid key ring: no public key");
  }
  return KeyRing(std::move(ffi));
}

errors::Result<void> KeyRing::CheckDetachedSignature(std::string_view data, std::string_view signature) const {
  // Every OpenPGP packet starts with a tag byte whose top bit is set; the
  // armored form starts with "-----BEGIN".
  if (signature.empty()) return errors::Unexpected("the signature is empty");
  if ((static_cast<unsigned char>(signature.front()) & 0x80) == 0) {
    if (signature.starts_with("-----BEGIN PGP")) {
      return errors::Unexpected("the signature is ASCII-armored; only a binary signature is accepted");
    }
    return errors::Unexpected("the signature is not a binary OpenPGP packet");
  }
  // The ring was made after the library was loaded, so this cannot fail.
  const RnpApi& api = **Rnp();
  QuietStderr quiet;

  Input in(api, data);
  Input sig(api, signature);
  if (in.status() != RNP_SUCCESS || sig.status() != RNP_SUCCESS) {
    return errors::Unexpected(
        fmt::format("signature not verified: {}", rnpText(api, in.status() != RNP_SUCCESS ? in.status() : sig.status())));
  }
  rnp_op_verify_t op = nullptr;
  if (rnp_result_t rc = api.rnp_op_verify_detached_create(&op, ffi_.get(), in.get(), sig.get()); rc != RNP_SUCCESS) {
    return errors::Unexpected(fmt::format("signature not verified: {}", rnpText(api, rc)));
  }
  std::unique_ptr<rnp_op_verify_st, std::function<void(rnp_op_verify_t)>> owned(
      op, [table = &api](rnp_op_verify_t o) { table->rnp_op_verify_destroy(o); });
  if (rnp_result_t rc = api.rnp_op_verify_execute(op); rc != RNP_SUCCESS) {
    return errors::Unexpected(verifyFailure(api, op, rc));
  }
  return {};
}

}  // namespace zelctl::platform::pgp
