#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelctl::platform::kube {

// The name rules of the Kubernetes API with the messages its validation
// prints, word for word: users compare them with what the API server says
// about the same objects. Each function returns the list of failed
// conditions, empty when the value is valid.

inline constexpr std::size_t kQualifiedNameMaxLength = 63;
inline constexpr std::size_t kLabelValueMaxLength = 63;
inline constexpr std::size_t kDNS1123LabelMaxLength = 63;
inline constexpr std::size_t kDNS1123SubdomainMaxLength = 253;

// A label key or annotation key: an optional DNS subdomain prefix and "/",
// then a name of at most 63 characters.
std::vector<std::string> IsQualifiedName(std::string_view value);

// A label value: empty, or at most 63 characters of the qualified-name form.
std::vector<std::string> IsValidLabelValue(std::string_view value);

// A DNS label (RFC 1123), e.g. a namespace name.
std::vector<std::string> IsDNS1123Label(std::string_view value);

// A DNS subdomain (RFC 1123), e.g. a node name.
std::vector<std::string> IsDNS1123Subdomain(std::string_view value);

// The building blocks of the messages above.
std::string EmptyError();                    // "must be non-empty"
std::string MaxLenError(std::size_t length); // "must be no more than N characters"
// msg, then the examples and the regular expression in parentheses.
std::string RegexError(std::string_view msg, std::string_view format,
                       const std::vector<std::string_view>& examples = {});

}  // namespace zelctl::platform::kube
