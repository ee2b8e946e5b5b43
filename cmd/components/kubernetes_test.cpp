#include "cmd/components/kubernetes.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "pkg/settings/settings.hpp"

namespace zelctl::cmd::components {
namespace {

namespace cli = platform::cli;

constexpr const char* kVersionsJSON = R"({
  "versions": {
    "approver-policy-plus": "v0.18.1",
    "aws-privateca-issuer": "v1.3.0",
    "cert-manager": "v1.15.3",
    "cert-manager-approver-policy": "v0.15.1",
    "cert-manager-csi-driver": "v0.10.1",
    "cert-manager-csi-driver-spiffe": "v0.8.1",
    "cert-manager-istio-csr": "v0.12.0",
    "openshift-routes": "v0.6.0",
    "quillet": "v1.5.0",
    "trust-manager": "v0.12.0",
    "zelkor-connection": "v0.1.0",
    "zelkor-enhanced-issuer": "v0.14.0",
    "zelkor-kubernetes-agent": "1.0.0"
  }
}
)";

// A root with a `components` command carrying the kubernetes tree, as the
// program's root attaches it.
struct Tree {
  std::shared_ptr<cli::Command> root = std::make_shared<cli::Command>();
  std::ostringstream out;
  std::ostringstream err;

  Tree() {
    root->Use = "zelctl";
    auto comps = std::make_shared<cli::Command>();
    comps->Use = "components";
    comps->Aliases = {"comps", "comp", "c"};
    comps->AddGroup("components", "Zelkor Components:");
    auto kube = KubernetesCommand(platform::context::Background(), "components");
    EXPECT_TRUE(kube.has_value());
    comps->AddCommand(*kube);
    root->AddCommand(comps);
  }

  cli::ExecuteOutcome run(const std::vector<std::string>& args) {
    return root->Execute(std::any(platform::context::Background()), args, out, err);
  }
};

TEST(PrintVersionsTest, PrintsDefaultVersionsSortedByName) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"components", "kubernetes", "manifest", "print-versions"},
           {"c", "kube", "m", "print-versions"},
           {"comps", "k8s", "manifest", "print-versions", "extra", "args"},
       }) {
    Tree t;
    auto outcome = t.run(args);
    ASSERT_TRUE(outcome.Status.has_value()) << outcome.Status.error().Text();
    EXPECT_EQ(outcome.Selected->Name(), "print-versions");
    EXPECT_EQ(t.out.str(), kVersionsJSON);
    EXPECT_EQ(t.err.str(), "");
  }
}

TEST(KubernetesCommandTest, ShapeOfTheTree) {
  auto kube = KubernetesCommand(platform::context::Background(), "components");
  ASSERT_TRUE(kube.has_value());
  const auto& k = **kube;
  EXPECT_EQ(k.Name(), "kubernetes");
  EXPECT_EQ(k.Aliases, (std::vector<std::string>{"k8s", "k", "kube"}));
  EXPECT_EQ(k.GroupID, "components");
  EXPECT_TRUE(k.SilenceUsage);
  ASSERT_EQ(k.Groups().size(), 1u);
  EXPECT_EQ(k.Groups()[0].ID, "kubernetes");
  EXPECT_EQ(k.Groups()[0].Title, "Kubernetes Commands:");

  auto children = k.Commands();
  std::vector<std::string> names;
  for (const auto& c : children) names.push_back(c->Name());
  ASSERT_EQ(names, (std::vector<std::string>{"apply", "delete", "manifest"}));
  for (const auto& c : children) EXPECT_EQ(c->GroupID, "kubernetes") << c->Name();
  auto manifest = children[2];
  EXPECT_EQ(manifest->Name(), "manifest");
  EXPECT_EQ(manifest->Aliases, std::vector<std::string>{"m"});
  EXPECT_EQ(manifest->GroupID, "kubernetes");
  EXPECT_FALSE(manifest->SilenceUsage);
  EXPECT_TRUE(manifest->Long.ends_with("control along with other infrastructure-as-code resources.\n\nSee also " +
                                      std::string(settings::HelmfileDocsUrl())));
}

TEST(KubernetesCommandTest, GroupWithoutSubcommandShowsHelp) {
  Tree t;
  auto outcome = t.run({"components", "kubernetes"});
  ASSERT_TRUE(outcome.Status.has_value());
  EXPECT_NE(t.out.str().find("Commands which interact with Kubernetes clusters\n\nThis includes"),
            std::string::npos);
  EXPECT_NE(t.out.str().find("Kubernetes Commands:"), std::string::npos);
}

}  // namespace
}  // namespace zelctl::cmd::components
