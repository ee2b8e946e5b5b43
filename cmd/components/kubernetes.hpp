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

// `generate`: prints the manifest of the components the flags name.
std::shared_ptr<platform::cli::Command> manifestGenerateCommand(const platform::context::Context& ctx);

// `print-versions`: the default version of every component as JSON.
std::shared_ptr<platform::cli::Command> printVersionsCommand();

// `apply`: applies the components the flags name and removes those that
// earlier runs applied and this one no longer names.
std::shared_ptr<platform::cli::Command> applyCommand(const platform::context::Context& ctx,
                                                     const std::string& groupId);

// `delete`: removes every release that `apply` installed.
std::shared_ptr<platform::cli::Command> deleteCommand(const platform::context::Context& ctx,
                                                      const std::string& groupId);

// `tool`: the embedded Helmfile engine's own commands.
platform::errors::Result<std::shared_ptr<platform::cli::Command>> embeddedHelmfileCommand();

}  // namespace zelctl::cmd::components
