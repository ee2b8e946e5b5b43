/*
 * Checks names and label values by hand-written scans and reports failures in the API's wording.
 * Each public check gathers its messages in a list, so one value can fail on length and on form at
 * once. IsQualifiedName splits a key at its slash and hands the prefix to IsDNS1123Subdomain; the
 * label check also tries the subdomain form to choose a better message. The regular expressions
 * are text for the messages and are not run, so a rule that changes must change in both its
 * expression and its scan.
 */
#include "platform/kube/validation.hpp"

#include <fmt/format.h>

namespace zelctl::platform::kube {
namespace {

constexpr std::string_view kQualifiedNameFmt = "([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]";
constexpr std::string_view kQualifiedNameErrMsg =
    "must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an "
    "alphanumeric character";
// The qualified-name expression made optional as a whole, which is what admits the empty value.
constexpr std::string_view kLabelValueFmt = "(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?";
constexpr std::string_view kLabelValueErrMsg =
    "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or '.', "
    "and must start and end with an alphanumeric character";
constexpr std::string_view kDNS1123LabelFmt = "[a-z0-9]([-a-z0-9]*[a-z0-9])?";
constexpr std::string_view kDNS1123LabelErrMsg =
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and must "
    "start and end with an alphanumeric character";
constexpr std::string_view kDNS1123SubdomainFmt =
    "[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*";
constexpr std::string_view kDNS1123SubdomainErrMsg =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', "
    "and must start and end with an alphanumeric character";

// Plain ASCII ranges, independent of the locale: both bytes of a UTF-8 "é" are refused.
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// ([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]
bool matchesQualifiedName(std::string_view s) {
  // A single character is both front and back, so "a" passes. The empty check must come first, as
  // front() and back() need a character.
  if (s.empty() || !isAlnum(s.front()) || !isAlnum(s.back())) return false;
  for (char c : s) {
    if (!isAlnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// [a-z0-9]([-a-z0-9]*[a-z0-9])?
bool matchesDNS1123Label(std::string_view s) {
  if (s.empty() || !isLowerAlnum(s.front()) || !isLowerAlnum(s.back())) return false;
  for (char c : s) {
    if (!isLowerAlnum(c) && c != '-') return false;
  }
  return true;
}

// Labels joined by single dots.
bool matchesDNS1123Subdomain(std::string_view s) {
  // Takes one label per round. "a..b" fails on the empty label between the dots, and "a." on the
  // empty rest after its dot. Labels have no length limit of their own here; IsDNS1123Subdomain
  // checks the total.
  while (true) {
    std::size_t dot = s.find('.');
    if (!matchesDNS1123Label(s.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::string EmptyError() { return "must be non-empty"; }

std::string MaxLenError(std::size_t length) { return fmt::format("must be no more than {} characters", length); }

std::string RegexError(std::string_view msg, std::string_view format,
                       const std::vector<std::string_view>& examples) {
  // Without examples the expression gets parentheses of its own; with them it shares the ones
  // opened by "(e.g. ".
  if (examples.empty()) return fmt::format("{} (regex used for validation is '{}')", msg, format);
  std::string out(msg);
  out += " (e.g. ";
  for (std::size_t i = 0; i < examples.size(); ++i) {
    if (i > 0) out += " or ";
    // The comma and blank follow every example, the last one too, so two examples read "'my-name',
    // or '123-abc', regex used ..." with a double blank before "or". The API prints it this way;
    // tidying it would break the match.
    out += fmt::format("'{}', ", examples[i]);
  }
  out += fmt::format("regex used for validation is '{}')", format);
  return out;
}

std::vector<std::string> IsQualifiedName(std::string_view value) {
  std::vector<std::string> errs;
  std::string_view name = value;
  std::size_t slash = value.find('/');
  if (slash != std::string_view::npos) {
    // With a second slash there is no telling prefix from name, so this one message replaces all
    // the other checks.
    if (value.find('/', slash + 1) != std::string_view::npos) {
      errs.push_back("a qualified name " +
                     RegexError(kQualifiedNameErrMsg, kQualifiedNameFmt, {"MyName", "my.name", "123-abc"}) +
                     " with an optional DNS subdomain prefix and '/' (e.g. 'example.com/MyName')");
      return errs;
    }
    std::string_view prefix = value.substr(0, slash);
    name = value.substr(slash + 1);
    if (prefix.empty()) {
      errs.push_back("prefix part " + EmptyError());
    } else {
      // A prefix can fail twice, on length and on form, and each message gets its own "prefix part
      // ".
      for (const auto& msg : IsDNS1123Subdomain(prefix)) errs.push_back("prefix part " + msg);
    }
  }
  if (name.empty()) {
    errs.push_back("name part " + EmptyError());
  } else if (name.size() > kQualifiedNameMaxLength) {
    errs.push_back("name part " + MaxLenError(kQualifiedNameMaxLength));
  }
  // Not an else branch: an empty name also fails the form, so "x/" gives two messages, "must be
  // non-empty" and then the expression. The order is part of the result.
  if (!matchesQualifiedName(name)) {
    errs.push_back("name part " +
                   RegexError(kQualifiedNameErrMsg, kQualifiedNameFmt, {"MyName", "my.name", "123-abc"}));
  }
  return errs;
}

std::vector<std::string> IsValidLabelValue(std::string_view value) {
  std::vector<std::string> errs;
  if (value.size() > kLabelValueMaxLength) errs.push_back(MaxLenError(kLabelValueMaxLength));
  // The empty value is let through here because matchesQualifiedName refuses it.
  if (!value.empty() && !matchesQualifiedName(value)) {
    errs.push_back(RegexError(kLabelValueErrMsg, kLabelValueFmt, {"MyValue", "my_value", "12345"}));
  }
  return errs;
}

std::vector<std::string> IsDNS1123Label(std::string_view value) {
  std::vector<std::string> errs;
  if (value.size() > kDNS1123LabelMaxLength) errs.push_back(MaxLenError(kDNS1123LabelMaxLength));
  // "a.b" fails as a label but passes as a subdomain, so it is told about dots; "A.b" fails as
  // both and gets the full rule.
  if (!matchesDNS1123Label(value)) {
    // A valid subdomain that is no valid label can only be one with dots.
    if (matchesDNS1123Subdomain(value)) {
      errs.push_back("must not contain dots");
    } else {
      errs.push_back(RegexError(kDNS1123LabelErrMsg, kDNS1123LabelFmt, {"my-name", "123-abc"}));
    }
  }
  return errs;
}

std::vector<std::string> IsDNS1123Subdomain(std::string_view value) {
  std::vector<std::string> errs;
  // Length and form are judged independently: 254 times "a" gives the length message alone, 254
  // times "A" gives both.
  if (value.size() > kDNS1123SubdomainMaxLength) errs.push_back(MaxLenError(kDNS1123SubdomainMaxLength));
  if (!matchesDNS1123Subdomain(value)) {
    errs.push_back(RegexError(kDNS1123SubdomainErrMsg, kDNS1123SubdomainFmt, {"example.com"}));
  }
  return errs;
}

}  // namespace zelctl::platform::kube
