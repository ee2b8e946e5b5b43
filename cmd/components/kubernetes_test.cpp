/*
 * Tests the kubernetes command tree in two ways: by running command lines through a small root and
 * reading the captured streams, and by inspecting the built commands directly. The runs cover
 * print-versions and the bare group, neither of which needs a cluster.
 */
#include "cmd/components/kubernetes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pkg/manifestgen/catalogue.hpp"
#include "pkg/settings/settings.hpp"

namespace zelctl::cmd::components {
namespace {

namespace cli = platform::cli;

// A root with a `components` command carrying the kubernetes tree, as the
// program's root attaches it.
struct Tree {
  // The root and both streams belong to one Tree, so output from one instance cannot show up in
  // another.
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
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions cannot be used in a
    // constructor.
    EXPECT_TRUE(kube.has_value());
    comps->AddCommand(*kube);
    root->AddCommand(comps);
  }

  cli::ExecuteOutcome run(const std::vector<std::string>& args) {
    // The context travels inside a std::any, and the two streams take the place of standard output
    // and standard error.
    return root->Execute(std::any(platform::context::Background()), args, out, err);
  }
};

TEST(PrintVersionsTest, PrintsDefaultVersionsSortedByName) {
  using Versions = std::vector<std::pair<std::string, std::string>>;
  Versions want;
  for (const manifestgen::CatalogueEntry& entry : manifestgen::Catalogue()) {
    want.emplace_back(entry.Name, entry.DefaultVersion);
  }
  // Pairs compare by their first member first, so this is name order, whatever order the catalogue
  // itself has.
  std::ranges::sort(want);
  // The full names, then the aliases at each level, then trailing arguments, which must be ignored
  // without an error.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"components", "kubernetes", "manifest", "print-versions"},
           {"c", "kube", "m", "print-versions"},
           {"comps", "k8s", "manifest", "print-versions", "extra", "args"},
       }) {
    // A new tree for each case, since the output would otherwise pile up and the exact comparison
    // below would fail.
    Tree t;
    auto outcome = t.run(args);
    ASSERT_TRUE(outcome.Status.has_value()) << outcome.Status.error().Text();
    EXPECT_EQ(outcome.Selected->Name(), "print-versions");
    // Every catalogue component with its default version, in ascending name
    // order, indented by two; the README's example holds the exact text.
    auto printed = nlohmann::ordered_json::parse(t.out.str(), nullptr, false);
    // Parsing with exceptions off gives a discarded value for bad text, so the failure can show
    // what was printed. ordered_json keeps the keys as they came; the plain json type would sort
    // them and hide a wrong order.
    ASSERT_FALSE(printed.is_discarded()) << t.out.str();
    // Writing the parsed value out again must give the same bytes, which pins the indentation and
    // the single newline at the end.
    EXPECT_EQ(t.out.str(), printed.dump(2) + "\n");
    Versions got;
    for (const auto& [name, version] : printed.at("versions").items()) {
      got.emplace_back(name, version.get<std::string>());
    }
    EXPECT_EQ(got, want);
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
  // Commands() lists the children by name, although they were added as manifest, apply, delete.
  // The assertion is fatal because the index 2 below relies on this order.
  ASSERT_EQ(names, (std::vector<std::string>{"apply", "delete", "manifest"}));
  for (const auto& c : children) EXPECT_EQ(c->GroupID, "kubernetes") << c->Name();
  auto manifest = children[2];
  EXPECT_EQ(manifest->Name(), "manifest");
  EXPECT_EQ(manifest->Aliases, std::vector<std::string>{"m"});
  EXPECT_EQ(manifest->GroupID, "kubernetes");
  // Unlike its parent, manifest leaves this unset.
  EXPECT_FALSE(manifest->SilenceUsage);
  EXPECT_TRUE(manifest->Long.ends_with("control along with other infrastructure-as-code resources.\n\nSee also " +
                                      std::string(settings::HelmfileDocsUrl())));
}

TEST(KubernetesCommandTest, GroupWithoutSubcommandShowsHelp) {
  Tree t;
  auto outcome = t.run({"components", "kubernetes"});
  ASSERT_TRUE(outcome.Status.has_value());
  // The text after the blank line occurs only in the long description, so a match shows that the
  // help printed the long form and not just the short one.
  EXPECT_NE(t.out.str().find("Commands which interact with Kubernetes clusters\n\nThis includes"),
            std::string::npos);
  EXPECT_NE(t.out.str().find("Kubernetes Commands:"), std::string::npos);
}

}  // namespace
}  // namespace zelctl::cmd::components
