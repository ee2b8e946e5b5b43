#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"
#include "platform/yaml/value.hpp"

// The document's template language, reduced to what manifests use:
//   {{ env "NAME" }}          the variable's value, "" when unset
//   {{ requiredEnv "NAME" }}  the value; unset or empty fails with
//                             "required env var `NAME` is not set"
// "{{-" and "-}}" trim the blanks next to the action as usual. Any other
// action is refused rather than left in the text.
namespace zelctl::platform::helmfile {

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The process environment, with the values given to SetRenderEnv in front
// of it.
EnvLookup ProcessEnv();

// Makes name read as value in every later rendering of this process,
// whatever the process environment says. A value the program hands to a
// document it is about to apply goes here rather than into the process
// environment, which other threads may be reading: setenv is not safe
// beside them. Safe to call from any thread.
void SetRenderEnv(const std::string& name, std::string value);

errors::Result<std::string> RenderString(std::string_view text, const EnvLookup& env);

// Renders every text of the tree in place (mapping keys stay as they are).
// Failures name the place: "failed to render releases[2].set[0].value: ...".
errors::Result<void> RenderTree(yaml::Value& tree, const EnvLookup& env, const std::string& path = "");

}  // namespace zelctl::platform::helmfile
