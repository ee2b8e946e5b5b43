#pragma once

// The component catalogue in one include: names, registries, repositories,
// default versions and the Component record.
#include "pkg/manifestgen/component.hpp"
#include "pkg/manifestgen/component_name.hpp"
#include "pkg/manifestgen/image_registry.hpp"
#include "pkg/manifestgen/repository.hpp"
#include "pkg/manifestgen/versions.hpp"
