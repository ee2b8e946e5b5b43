/*
 * Describes this build as version, target and user agent. The system and architecture are chosen
 * by the preprocessor, so an unsupported target stops the build instead of giving a wrong download
 * name.
 */
#include "pkg/version/version.hpp"

#include <fmt/format.h>

#ifndef ZEL_VERSION
#error "ZEL_VERSION must be defined by the build"
#endif

// The build target in the names release downloads use.
#if defined(__linux__)
#define ZEL_BUILD_OS "linux"
#elif defined(__APPLE__)
#define ZEL_BUILD_OS "darwin"
#elif defined(__FreeBSD__)
#define ZEL_BUILD_OS "freebsd"
#elif defined(_WIN32)
#define ZEL_BUILD_OS "windows"
#else
#error "unsupported operating system"
#endif

#if defined(__x86_64__)
#define ZEL_BUILD_ARCH "amd64"
#elif defined(__aarch64__)
#define ZEL_BUILD_ARCH "arm64"
#elif defined(__i386__)
#define ZEL_BUILD_ARCH "386"
#elif defined(__arm__)
#define ZEL_BUILD_ARCH "arm"
#elif defined(__riscv) && __riscv_xlen == 64
#define ZEL_BUILD_ARCH "riscv64"
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Little-endian only; a big-endian 64-bit PowerPC build reaches the #error below.
#define ZEL_BUILD_ARCH "ppc64le"
#elif defined(__s390x__)
#define ZEL_BUILD_ARCH "s390x"
#else
#error "unsupported architecture"
#endif

namespace zelctl::version {

namespace {
constexpr const char* kProgramName = "zelctl";
}  // namespace

std::string Info() { return ZEL_VERSION; }

platform::semver::Version SemVer() {
  auto parsed = platform::semver::Version::Parse(Info());
  // A version text that does not parse yields a default-constructed Version, so callers get no
  // sign of the failure.
  return parsed ? *parsed : platform::semver::Version();
}

// Adjacent literals are joined at compile time: "linux" "/" "amd64" becomes "linux/amd64", which
// DefaultUpdater splits at the slash.
std::string BuildTarget() { return ZEL_BUILD_OS "/" ZEL_BUILD_ARCH; }

// Version 1.2.3 on that target gives "zelctl-1.2.3-linux/amd64".
std::string UserAgent() { return fmt::format("{}-{}-{}", kProgramName, Info(), BuildTarget()); }

// Changes the caller's request in place and returns the same reference, so calls can be chained.
platform::http::Request& AddUserAgentRequestHeader(platform::http::Request& request) {
  request.Header.Add("User-Agent", UserAgent());
  return request;
}

}  // namespace zelctl::version
