/*
 * Drives the connect command through the real command tree and checks three things: the validation
 * errors, the options record as the pre-run leaves it, and the help texts. ConnectTree builds the
 * root, takes its connect command out and hangs in one bound to a record the test can read, with a
 * run step that just sets a flag. A test passes arguments to run() or help() and then looks at the
 * returned status, the record, the flag or the captured output. These pile up in the object, so
 * each case builds a tree of its own.
 */
#include "cmd/installation/cluster/connect.hpp"

#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/root.hpp"
#include "pkg/settings/settings.hpp"
#include "platform/context/context.hpp"
#include "testing/tempdir/tempdir.hpp"

namespace zelctl::cmd::installation::cluster {
namespace {

namespace cli = platform::cli;

// Passes the token check, unlike the "xyz" of the second validation case, so cases that use it get
// no "api token is invalid" line.
constexpr char kKey[] = "fake0000-0000-0000-0000-000000000000";

// The program's root with `connect` over a record the test holds, and a
// run step that only notes it was reached.
class ConnectTree {
 public:
  ConnectTree() {
    // GetRootCmd fills the global flags from these variables while it builds the tree. A value set
    // on the machine would count as a given flag and change the expected errors and records.
    for (const char* name : {"ZEL_API_URL", "ZEL_API_KEY", "ZEL_ZCP_REGION", "ZEL_NO_PROMPTS", "ZEL_LOG_LEVEL",
                             "ZEL_LOG_FORMAT"}) {
      EXPECT_EQ(std::getenv(name), nullptr) << name << " is set where the tests run";
    }
    // A constructor cannot use ASSERT_*, which returns from the function, so these checks record a
    // failure and the code goes on.
    auto root = GetRootCmd(platform::context::Background());
    EXPECT_TRUE(root) << root.error().Text();
    root_ = *root;
    auto found = root_->Find({"installation", "cluster", "connect"});
    EXPECT_TRUE(found);
    // The parent is looked up while the command still hangs in the tree, since both the removal
    // and the later AddCommand are made on it.
    cli::Command* cluster = found->Cmd->Parent();
    cluster->RemoveCommand(found->Cmd);
    // The command shares the record with the test through the shared_ptr, so what the flags and
    // the pre-run write can be read afterwards in tree.options.
    auto connect = connectClusterCmd(options);
    // Just the run step is replaced, so validation before it still happens. The lambda holds this,
    // so a ConnectTree must stay in place while its command can run.
    connect->RunE = [this](cli::Command&, const std::vector<std::string>&) -> platform::errors::Result<void> {
      ran = true;
      return {};
    };
    cluster->AddCommand(connect);
  }

  // Puts the command path in front of the case's arguments: {"--no-prompts"} runs as "installation
  // cluster connect --log-format none --no-prompts". It calls the root's Execute and not
  // ExecuteRoot, so an error comes back as a status to compare instead of being logged.
  platform::errors::Result<void> run(std::vector<std::string> args) {
    args.insert(args.begin(), {"installation", "cluster", "connect", "--log-format", "none"});
    return root_->Execute(std::any(platform::context::Background()), args, out, err).Status;
  }

  // Returns what out has gathered since the tree was built, not just this call's text, so a second
  // call on one tree would also return the first help. The newer-version notice goes to the error
  // output and stays out of the result.
  std::string help(const std::vector<std::string>& words) {
    std::vector<std::string> args = words;
    args.push_back("--help");
    EXPECT_TRUE(root_->Execute(std::any(platform::context::Background()), args, out, err).Status);
    return out.str();
  }

  // Initialised before the constructor body runs, which hands it to connectClusterCmd.
  std::shared_ptr<connectCommandOptions> options = std::make_shared<connectCommandOptions>();
  bool ran = false;
  std::ostringstream out;
  std::ostringstream err;

 private:
  std::shared_ptr<cli::Command> root_;
};

// Compares the whole message, so the count, the order of the problems and the closing blank line
// are checked too.
TEST(ConnectValidationTest, ProblemsAreReportedTogetherBeforeTheRun) {
  testutil::TempDir dir;
  // The directory is new and nothing creates this name in it, so the path is sure not to exist.
  const std::string missing = (dir.path() / "no-such-kubeconfig").string();
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The first case has five problems: no name, an address emptied by "--api-url=", no key, no
  // owner and a missing kubeconfig. The second has no owner either, but without --no-prompts that
  // is not reported. The third gives no --kubeconfig, and an absent path is not a problem.
  const Case cases[] = {
      {{"--no-prompts", "--api-url=", "--kubeconfig", missing},
       "5 errors occurred:\n"
       "\t* --name was not passed as an argument\n"
       "\t* --api-url was not passed as an argument\n"
       "\t* no --api-key key was passed as an argument, check https://docs.zelkor.io/api/obtaining-api-key for "
       "more information\n"
       "\t* an owner team must be set with --owning-team\n"
       "\t* kubeconfig does not exist or is invalid\n\n"},
      {{"my-cluster", "--api-key", "xyz"}, "1 error occurred:\n\t* api token is invalid\n\n"},
      {{"--api-key", kKey, "--no-prompts"},
       "2 errors occurred:\n"
       "\t* --name was not passed as an argument\n"
       "\t* an owner team must be set with --owning-team\n\n"},
  };
  for (const Case& c : cases) {
    ConnectTree tree;
    auto status = tree.run(c.args);
    // Must stop the test on success, because the next line reads the error.
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), c.want);
    EXPECT_FALSE(tree.ran);
  }
}

// Every field of the record, for comparing two records.
auto fields(const connectCommandOptions& o) {
  // The tuple holds references, so nothing is copied, and both records must outlive the
  // comparison. A field added to the record has to be added here too, or a difference in it goes
  // unnoticed.
  return std::tie(o.zcpRegion, o.clusterName, o.apiKey, o.server, o.kubeConfig, o.kubeContext, o.owner, o.noPrompt,
                  o.namespace_, o.description, o.imageRegistry, o.helmRepository, o.imagePullSecret);
}

TEST(ConnectValidationTest, OptionsAfterThePreRun) {
  testutil::TempDir dir;
  // A real file is needed, as a path that does not exist fails validation. This one line of
  // content is enough to pass.
  const std::string kubeconfig = dir.Write("kubeconfig", "apiVersion: v1\n").string();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    connectCommandOptions want;
  };
  // The record expected from "my-cluster --api-key" with the key and otherwise defaults. Each case
  // below starts from it and changes just the fields its flags affect.
  auto base = [&] {
    connectCommandOptions o;
    o.clusterName = "my-cluster";
    o.apiKey = kKey;
    o.server = std::string(settings::ApiUrlUS());
    o.zcpRegion = "US";
    o.namespace_ = "zelkor";
    o.imageRegistry = std::string(settings::AgentImageRegistry());
    o.helmRepository = std::string(settings::AgentChartRepository());
    return o;
  };
  std::vector<Case> cases;
  // The second argument, "other", leaves no trace in the record.
  cases.push_back({"the first argument names the cluster", {"my-cluster", "other", "--api-key", kKey}, base()});
  {
    Case c{"--name wins over the argument", {"ignored", "--name", "my-cluster", "--api-key", kKey}, base()};
    cases.push_back(c);
  }
  {
    // The given address is dropped: with region EU the server becomes the EU endpoint.
    Case c{"EU over an explicit --api-url",
           {"my-cluster", "--api-key", kKey, "--zcp-region", "EU", "--api-url", "http://127.0.0.1:1/"},
           base()};
    c.want.zcpRegion = "EU";
    c.want.server = std::string(settings::ApiUrlEU());
    cases.push_back(c);
  }
  {
    // "--namespace=" passes an empty value, yet the expected record keeps "zelkor" from base(), so
    // an empty namespace falls back to the default.
    Case c{"every flag",
           {"-n", "my-cluster", "--api-key", kKey, "--api-url", "http://127.0.0.1:1/", "--no-prompts",
            "--owning-team", "Platform", "--kubeconfig", kubeconfig, "--kubeconfig-context", "kind-a",
            "--namespace=", "--description", "the lab", "--image-registry", "registry.corp//",
            "--helm-chart-repository", "oci://charts.corp/zelkor", "--image-pull-secret", "pull", "--zcp-region",
            "mars"},
           base()};
    // The region "mars" is kept as typed and, not being EU, leaves the given address in force.
    c.want.server = "http://127.0.0.1:1/";
    c.want.noPrompt = true;
    c.want.owner = "Platform";
    c.want.kubeConfig = kubeconfig;
    c.want.kubeContext = "kind-a";
    c.want.description = "the lab";
    c.want.imageRegistry = "registry.corp/";  // one "/" is cut
    c.want.helmRepository = "oci://charts.corp/zelkor";
    c.want.imagePullSecret = "pull";
    c.want.zcpRegion = "mars";
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectTree tree;
    auto status = tree.run(c.args);
    // Has to hold before the record is compared, since a failed pre-run may leave it half filled.
    ASSERT_TRUE(status) << status.error().Text();
    EXPECT_TRUE(tree.ran);
    EXPECT_EQ(fields(*tree.options), fields(c.want));
  }
}

TEST(ClusterCommandTest, HelpTexts) {
  ConnectTree tree;
  const std::string installation = tree.help({"installation"});
  EXPECT_NE(installation.find("Installation Types:\n  cluster     Manage Kubernetes clusters resources in Zelkor "
                              "Control Plane\n"),
            std::string::npos)
      << installation;

  // A new tree, because starts_with below needs an output that does not begin with the previous
  // help. The words "ins" and "k8s" also check that aliases lead to the same command.
  ConnectTree clusterTree;
  const std::string cluster = clusterTree.help({"ins", "k8s"});
  EXPECT_TRUE(cluster.starts_with("Commands to manage Kubernetes clusters resources in Zelkor Control Plane\n"))
      << cluster;
  // Column spacing is part of the match. The longest flag here, "--kubeconfig-context string", has
  // 27 characters and its text starts 3 further, at 30, so "--owning-team string" with 20 is
  // padded by 10. A longer flag would shift these lines.
  for (const char* part : {
           "Aliases:\n  cluster, kubernetes-clusters, cluster, clusters, kubernetes, k8s\n",
           "Examples:\n    To connect a Kubernetes cluster to Zelkor Control Plane, run:\n"
           "        zelctl installation cluster connect --name my-cluster --api-key xyz\n",
           "Cluster:\n  connect     Connect a Kubernetes cluster to Zelkor Control Plane\n",
           "      --kubeconfig string           The path to the kubeConfig file to be used for connecting to the "
           "cluster.\n",
           "      --kubeconfig-context string   The name of the kubeConfig context to be used for connecting to the "
           "cluster.\n",
           "      --owning-team string          Team that will be set as owner of the cluster resource. Team can be "
           "passed as a name or an ID.\n",
       }) {
    EXPECT_NE(cluster.find(part), std::string::npos) << part << "\n---\n" << cluster;
  }

  ConnectTree connectTree;
  const std::string connect = connectTree.help({"installation", "clusters", "connect"});
  // The defaults are taken from settings, so the expected text follows when they change.
  const std::string agentRegistry(settings::AgentImageRegistry());
  const std::string chartRepository(settings::AgentChartRepository());
  for (const std::string& part : std::vector<std::string>{
           std::string("Usage:\n  zelctl installation cluster connect [flags] name [...name]\n"),
           std::string("Examples:\n"
                       "    To connect a Kubernetes cluster to Zelkor Control Plane, run:\n"
                       "        zelctl installation cluster connect --name my-cluster --api-key xyz\n\n"
                       "    To connect a specific cluster from a kubeconfig file, run:\n"
                       "        zelctl installation cluster connect --kubeconfig my_kubeconfig --kubeconfig-context "
                       "my-cluster --name my-cluster --api-key xyz\n"),
           "      --description string             The textual description for the cluster resource.\n",
           "      --helm-chart-repository string   The name of the custom/corporate helm chart repository from where "
           "the Zelkor Agent chart should be pulled from. (default \"" + chartRepository + "\")\n",
           "      --image-pull-secret string       The name of the kubernetes image pull secret.\n",
           "      --image-registry string          The name of the custom/corporate registry from where the Zelkor "
           "Agent image should be pulled from. (default \"" + agentRegistry + "\")\n",
           std::string("  -n, --name string                    Name for the cluster resource in Zelkor Control "
                       "Plane.\n"),
           std::string("      --namespace string               The namespace where the Zelkor Kubernetes agent will "
                       "be installed. (default \"zelkor\")\n"),
           std::string("Global Flags:\n"),
           std::string("      --owning-team string          Team that will be set as owner"),
       }) {
    // Each part is searched for on its own, so the order of the parts in the help is not checked.
    EXPECT_NE(connect.find(part), std::string::npos) << part << "\n---\n" << connect;
  }
}

}  // namespace
}  // namespace zelctl::cmd::installation::cluster
