#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace zelctl::platform::kube {

// Standard Base64 with padding, as kubeconfig files and credential plugins
// carry certificates and keys.
std::string EncodeBase64(std::string_view data);

// Line breaks inside the text are skipped. Failures read
// "illegal base64 data at input byte N" and never show the text itself.
errors::Result<std::string> DecodeBase64(std::string_view text);

}  // namespace zelctl::platform::kube
