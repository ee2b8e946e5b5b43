#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/semver/semver.hpp"

// The program's version, fixed at build time, and the User-Agent text that
// requests to the control plane carry.
namespace zelctl::version {

// The version text this program was built as, e.g. "1.14.1".
std::string Info();

// Info() parsed leniently as a semantic version; 0.0.0 when it does not parse.
platform::semver::Version SemVer();

// The operating system and architecture of the build: "linux/amd64".
std::string BuildTarget();

// "zelctl-<Info()>-<BuildTarget()>", e.g. "zelctl-1.14.1-linux/amd64".
std::string UserAgent();

// Request headers as name/value pairs in order; a name may repeat.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Adds UserAgent() as one more "User-Agent" value after any already there.
HeaderList& AddUserAgentRequestHeader(HeaderList& headers);

}  // namespace zelctl::version
