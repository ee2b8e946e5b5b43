#pragma once

#include <string>

#include "platform/http/http.hpp"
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

// Adds UserAgent() as one more "User-Agent" value after any already there,
// and returns the same request.
platform::http::Request& AddUserAgentRequestHeader(platform::http::Request& request);

}  // namespace zelctl::version
