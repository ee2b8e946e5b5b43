/*
 * Builds a command tree in memory whose hooks do no work except write down that they ran. Build
 * wires flags and hooks straight to the fields of one Tree, so running the root with a list of
 * arguments fills in the flag values and appends to the call log, which a caller can then inspect.
 * Those links are plain references and pointers into the Tree, so it must outlive every run of its
 * commands.
 */
#pragma once

// A small command tree shaped like the program's own, shared by the tests and
// by the demo program that the shell completion test calls back.

#include <memory>
#include <string>
#include <vector>

#include "platform/cli/cli.hpp"

namespace zelctl::platform::cli::testtree {

// Fields other than root are written from inside a run, through the hooks and the flag bindings.
// The log is not cleared between runs, so a second run on the same Tree adds to it.
struct Tree {
  std::shared_ptr<Command> root;
  std::vector<std::string> calls;  // "hook:command-path[ args...]" in the order they ran
  std::string apiKey, logLevel, name;
  bool noPrompts = false;
  bool certManager = false;
  std::vector<std::string> pullSecrets;
};

// Captures the Tree by reference but the hook name by value, since the parameter is gone once this
// returns. With hook "run", command path "demo version" and argument "a", the entry is "run:demo
// version a". The hook reports success in every case, so it never stops a run.
inline RunFunc record(Tree& t, std::string hook) {
  return [&t, hook](Command& c, const std::vector<std::string>& args) -> errors::Result<void> {
    std::string entry = hook + ":" + c.CommandPath();
    for (const auto& a : args) entry += " " + a;
    t.calls.push_back(entry);
    return {};
  };
}

inline std::shared_ptr<Command> make(std::string use, std::string short_text) {
  auto c = std::make_shared<Command>();
  c->Use = std::move(use);
  c->Short = std::move(short_text);
  return c;
}

// The Tree lives on the heap from the start because hooks and flags keep its address. Returning
// the unique_ptr moves ownership without moving the Tree.
inline std::unique_ptr<Tree> Build() {
  auto t = std::make_unique<Tree>();
  auto root = make("demo", "A demo tool.");
  root->Long = "The demo tool shows\nhow commands are laid out.";
  root->PersistentPreRunE = record(*t, "persistent-pre");
  root->PersistentFlags().StringVar(&t->apiKey, "api-key", "", "API key.");
  // Unlike the other root flags, this one has no field in Tree, and the returned pointer to its
  // value is dropped.
  std::string* apiURL = root->PersistentFlags().String("api-url", "https://example.invalid/", "The URL.");
  (void)apiURL;
  (void)root->PersistentFlags().MarkHidden("api-url");
  root->PersistentFlags().StringVar(&t->logLevel, "log-level", "info", "cli log level.");
  root->PersistentFlags().BoolVar(&t->noPrompts, "no-prompts", false, "Run without prompts.");
  // The id must match the GroupID given to installation and components below.
  root->AddGroup("root-groups", "Groups:");

  auto installation = make("installation", "Manage installations.");
  installation->Aliases = {"ins", "installations"};
  installation->GroupID = "root-groups";
  installation->SilenceUsage = true;
  installation->AddGroup("installations", "Installation Types:");
  auto cluster = make("cluster", "Manage clusters.");
  cluster->Aliases = {"clusters", "k8s"};
  cluster->GroupID = "installations";
  auto connect = make("connect [flags] name", "Connect a cluster.");
  connect->Example = "    demo installation cluster connect --name x";
  connect->Flags().StringVarP(&t->name, "name", "n", "", "The name.");
  connect->Flags().String("kubeconfig", "", "Path to the kubeconfig file.");
  connect->PreRunE = record(*t, "pre");
  connect->RunE = record(*t, "run");
  cluster->AddCommand(connect);
  installation->AddCommand(cluster);
  root->AddCommand(installation);

  auto components = make("components", "Manage components.");
  components->Aliases = {"comps", "comp", "c"};
  components->GroupID = "root-groups";
  components->SilenceUsage = true;
  components->AddGroup("components", "Zelkor Components:");
  auto kubernetes = make("kubernetes", "Kubernetes commands.");
  // The alias "k8s" is also used by cluster, but the two have different parents.
  kubernetes->Aliases = {"k8s", "k", "kube"};
  kubernetes->GroupID = "components";
  auto manifest = make("manifest", "Manifests.");
  manifest->Aliases = {"m"};
  auto generate = make("generate", "Generate a manifest.");
  generate->Aliases = {"gen", "g"};
  generate->SilenceUsage = true;
  generate->Flags().SortFlags = false;
  generate->Flags().BoolVar(&t->certManager, "cert-manager", false, "Whether to install cert-manager.");
  generate->Flags().StringSliceVar(&t->pullSecrets, "image-pull-secret-names", {"pull-secret"},
                                   "Comma-separated list of secret names.");
  generate->RunE = record(*t, "run");
  auto printVersions = make("print-versions", "Print versions.");
  printVersions->RunE = record(*t, "run");
  auto tool = make("tool", "Embedded tool.");
  tool->Aliases = {"helmfile"};
  // Root has a persistent hook too. The distinct name here lets the log show which of them ran for
  // sync or apply.
  tool->PersistentPreRunE = record(*t, "tool-persistent-pre");
  auto sync = make("sync", "Sync releases.");
  sync->RunE = record(*t, "run");
  auto hiddenApply = make("apply", "Apply releases.");
  hiddenApply->Hidden = true;
  hiddenApply->RunE = record(*t, "run");
  tool->AddCommand(sync);
  tool->AddCommand(hiddenApply);
  manifest->AddCommand(generate);
  manifest->AddCommand(printVersions);
  manifest->AddCommand(tool);
  kubernetes->AddCommand(manifest);
  components->AddCommand(kubernetes);
  root->AddCommand(components);

  // Has no GroupID, so it sits ungrouped beside two grouped siblings.
  auto version = make("version", "Print the version.");
  version->SilenceUsage = true;
  version->RunE = record(*t, "run");
  root->AddCommand(version);

  auto secret = make("secret", "Hidden command.");
  // Hidden, yet it still has a run hook, so a direct call can be told from the log.
  secret->Hidden = true;
  secret->RunE = record(*t, "run");
  root->AddCommand(secret);

  t->root = root;
  return t;
}

}  // namespace zelctl::platform::cli::testtree
