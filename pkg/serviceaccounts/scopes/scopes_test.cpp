#include "pkg/serviceaccounts/scopes/scopes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelctl::scopes {
namespace {

using List = std::vector<std::string>;

struct Case {
  std::string name;
  bool back;  // GetScopesDisplayName instead of GetRegisteredScopes
  List in;
  List want;
  std::string error;  // the expected failure; empty when the call succeeds
};

const Case kCases[] = {
    {"every display name", false,
     {"kubernetes-discovery", "distributed-issuance", "plus-cert-manager", "cert-manager-components",
      "plus-approver-policy", "plus-zelkor-issuer", "openshift-routes"},
     {"kubernetes-discovery", "distributed-issuance", "oci-registry-cm", "oci-registry-cm", "oci-registry-cm-app",
      "oci-registry-cm-zei", "oci-registry-cm-os"},
     ""},
    {"every identifier", true,
     {"kubernetes-discovery", "distributed-issuance", "oci-registry-cm", "oci-registry-cm-app", "oci-registry-cm-zei",
      "oci-registry-cm-os"},
     {"kubernetes-discovery", "distributed-issuance", "cert-manager-components", "plus-approver-policy",
      "plus-zelkor-issuer", "openshift-routes"},
     ""},
    {"two names of one scope", false, {"plus-cert-manager", "cert-manager-components"},
     {"oci-registry-cm", "oci-registry-cm"}, ""},
    {"repeats and order kept", false, {"openshift-routes", "plus-approver-policy", "openshift-routes"},
     {"oci-registry-cm-os", "oci-registry-cm-app", "oci-registry-cm-os"}, ""},
    {"shared identifier reads back one way", true, {"oci-registry-cm"}, {"cert-manager-components"}, ""},
    {"empty forward", false, {}, {}, ""},
    {"empty back", true, {}, {}, ""},
    {"identifier is no display name", false, {"oci-registry-cm"}, {}, R"("oci-registry-cm" is not a valid scope)"},
    {"identifier app is no display name", false, {"oci-registry-cm-app"}, {},
     R"("oci-registry-cm-app" is not a valid scope)"},
    {"identifier zei is no display name", false, {"oci-registry-cm-zei"}, {},
     R"("oci-registry-cm-zei" is not a valid scope)"},
    {"identifier os is no display name", false, {"oci-registry-cm-os"}, {},
     R"("oci-registry-cm-os" is not a valid scope)"},
    {"display name is no identifier", true, {"plus-cert-manager"}, {},
     R"("plus-cert-manager" is not a valid scope)"},
    {"case matters", false, {"Cert-Manager-Components"}, {}, R"("Cert-Manager-Components" is not a valid scope)"},
    {"white space matters", false, {" openshift-routes"}, {}, R"(" openshift-routes" is not a valid scope)"},
    {"second element unknown", false, {"plus-zelkor-issuer", "nope", "also-nope"}, {},
     R"("nope" is not a valid scope)"},
    {"quoted with escapes", true, {"a\"b\n\x01"}, {}, R"("a\"b\n\x01" is not a valid scope)"},
    {"empty text", false, {""}, {}, R"("" is not a valid scope)"},
};

TEST(ScopesTest, Table) {
  for (const auto& c : kCases) {
    auto got = c.back ? GetScopesDisplayName(c.in) : GetRegisteredScopes(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Text(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace zelctl::scopes
