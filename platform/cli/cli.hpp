#pragma once

// The command tree and its flags: include this one header.
#include "platform/cli/command.hpp"
#include "platform/cli/flags.hpp"
