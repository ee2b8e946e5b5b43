#pragma once

#include <memory>
#include <string>

#include "platform/cli/command.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"

// The `components kubernetes` command tree: manifests of the certificate-
// management components, and applying them to a cluster.
namespace zelctl::cmd::components {

// The help group "kubernetes" ("Kubernetes Commands:") of the kubernetes command.
platform::cli::Group KubernetesGroup();

// The `kubernetes` group with its children, listed under groupId in its
// parent's help.
platform::errors::Result<std::shared_ptr<platform::cli::Command>> KubernetesCommand(
    const platform::context::Context& ctx, const std::string& groupId);

// `manifest` with its children, listed under groupId in its parent's help.
platform::errors::Result<std::shared_ptr<platform::cli::Command>> ManifestCommand(
    const platform::context::Context& ctx, const std::string& groupId);

// `print-versions`: the default version of every component as JSON.
std::shared_ptr<platform::cli::Command> printVersionsCommand();

}  // namespace zelctl::cmd::components
