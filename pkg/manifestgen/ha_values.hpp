#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "pkg/manifestgen/component_name.hpp"
#include "platform/errors/errors.hpp"

namespace zelctl::manifestgen {

// The suggested high-availability values of a component, given the chart
// version (newer charts support more settings).
using HAValuesFunc = std::function<std::string(std::string_view version)>;

// The components that have suggested high-availability values; built once.
const std::map<ComponentName, HAValuesFunc>& HAValuesByComponent();

// The commented header followed by the component's values text, or an error
// when the component has no suggestions (callers then write no file).
platform::errors::Result<std::string> HAValuesForComponent(const ComponentName& name, std::string_view version);

}  // namespace zelctl::manifestgen
