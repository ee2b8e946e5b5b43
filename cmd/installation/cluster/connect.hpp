#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/groups/installation/clusteroperations/backoff.hpp"
#include "platform/cli/cli.hpp"
#include "platform/errors/errors.hpp"

// The `connect` command: its options record, how the record is filled from
// the flags and checked, and the command itself. Exposed for tests.
namespace zelctl::cmd::installation::cluster {

// The help group of the commands under `cluster`.
inline constexpr char kClusterGroupID[] = "orvik-clusters";

// Flags read by name.
inline constexpr char kKubeconfigFlag[] = "kubeconfig";
inline constexpr char kKubeconfigContextFlag[] = "kubeconfig-context";
inline constexpr char kOwningTeamFlag[] = "owning-team";

struct connectCommandOptions {
  std::string zcpRegion;
  std::string clusterName;
  std::string apiKey;
  std::string server;  // replaced by the EU endpoint when the region is "eu"
  std::string kubeConfig;
  std::string kubeContext;  // replaced by the context chosen in the selector
  std::string owner;
  bool noPrompt = false;
  std::string namespace_;
  std::string description;
  std::string imageRegistry;
  std::string helmRepository;
  std::string imagePullSecret;

  // Defines the command's own flags (those not yet defined), bound to this
  // record, then reads the global and group flags into it; the first read
  // that fails is returned.
  platform::errors::Result<void> prepare(platform::cli::Command& cmd);

  // Every problem found, as one aggregate error. Whatever it finds, an
  // empty namespace becomes "zelkor" and one trailing "/" is cut from the
  // image registry.
  platform::errors::Result<void> validate();
};

// What tests may replace in the command.
struct connectSeams {
  // The time source of the wait for the agent; unset: the system's.
  std::optional<clusteroperations::BackoffClock> waitClock;
};

// The `connect` command over the given options record (a fresh one when
// none is given).
std::shared_ptr<platform::cli::Command> connectClusterCmd(std::shared_ptr<connectCommandOptions> options = nullptr,
                                                          connectSeams seams = {});

}  // namespace zelctl::cmd::installation::cluster
