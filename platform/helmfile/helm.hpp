#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"

// Running the helm program for the engine, and the failure texts it reports.
namespace zelctl::platform::helmfile {

struct HelmRun {
  std::string out;  // standard output
  std::string err;  // standard error
  std::optional<errors::Error> failure;  // how the run failed, if it did
};

struct HelmVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string text;  // as helm printed it, e.g. "v3.17.3+ge4da497"
};

// Parses the output of "helm version --short".
errors::Result<HelmVersion> ParseHelmVersion(std::string_view output);

class Helm {
 public:
  // env is set on top of the inherited environment of every run; a PATH
  // given there is also the one binary is searched in.
  explicit Helm(std::string binary, std::map<std::string, std::string> env = {})
      : binary_(std::move(binary)), env_(std::move(env)) {}

  const std::string& Binary() const { return binary_; }

  // Runs helm with args; stdin_data, when given, is its standard input. A
  // stop request kills it.
  HelmRun Run(const std::vector<std::string>& args, std::optional<std::string> stdin_data = std::nullopt,
              std::stop_token stop = {}) const;

  // "helm version --short", asked once per instance.
  errors::Result<HelmVersion> Version();

 private:
  std::string binary_;
  std::map<std::string, std::string> env_;
  std::mutex version_lock_;
  std::optional<errors::Result<HelmVersion>> version_;
};

// The text of a failed helm run:
//   <header>
//   COMMAND:
//     helm upgrade --install ...
//   ERROR:
//     exit status 1
//   STDERR:
//     <each non-empty line of helm's standard error, indented by two blanks>
// With mask_values, the values of --set flags in the echoed command read
// "name=***"; passwords are masked always.
std::string FailureText(std::string_view header, std::string_view binary, const std::vector<std::string>& args,
                        const HelmRun& run, bool mask_values);

// The arguments as they are echoed in failure texts.
std::string EchoArgs(std::string_view binary, const std::vector<std::string>& args, bool mask_values);

// Escapes a --set value for Helm's parser: backslashes and commas, and a
// leading "{" that would otherwise start a list.
std::string EscapeSetValue(std::string_view value);

// Splits an argument string at blanks, as the engine's *-args options are given.
std::vector<std::string> SplitArgs(std::string_view args);

}  // namespace zelctl::platform::helmfile
