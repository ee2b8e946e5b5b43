/*
 * Runs the helm program as a child process and turns what comes back into results and readable
 * failure texts. Helm::Run collects both output streams and any failure into a HelmRun;
 * Helm::Version builds on it and keeps its first answer for the life of the instance. FailureText
 * joins a header, the echoed command and the indented error output, with EchoArgs hiding passwords
 * and, on request, set values. The remaining functions prepare arguments before a run.
 */
#include "platform/helmfile/helm.hpp"

#include <fmt/format.h>

#include "platform/process/process.hpp"
#include "platform/semver/semver.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::helmfile {
namespace {

// Flags whose value is a list of name=value pairs; a flag absent here is echoed with its value
// even when masking is on.
const char* const kSetFlags[] = {"--set", "--set-string", "--set-json", "--set-literal", "--set-file"};

bool isSetFlag(std::string_view name) {
  for (const char* f : kSetFlags) {
    if (name == f) return true;
  }
  return false;
}

// "a=1,b=2" -> "a=***,b=***", keeping escaped commas inside values.
std::string maskPairs(std::string_view pairs) {
  std::string out;
  std::string current;
  auto flush = [&] {
    if (!out.empty()) out += ',';
    auto eq = current.find('=');
    // A piece without "=" is hidden whole, since it may continue the value before it: "a={1,2}"
    // becomes "a=***,***".
    out += eq == std::string::npos ? "***" : current.substr(0, eq) + "=***";
    current.clear();
  };
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    char c = pairs[i];
    // The backslash and the character after it are taken together, so the comma in "a=1\,2" does
    // not end the pair.
    if (c == '\\' && i + 1 < pairs.size()) {
      current += c;
      current += pairs[++i];
    } else if (c == ',') {
      flush();
    } else {
      current += c;
    }
  }
  flush();
  return out;
}

// Each kept line is preceded by a line break, so the caller's heading must not end with one. Blank
// lines are dropped, and empty text gives an empty string.
std::string indentLines(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      out += "\n  ";
      out += line;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

errors::Result<HelmVersion> ParseHelmVersion(std::string_view output) {
  HelmVersion v;
  v.text = std::string(text::TrimSpace(output));
  auto parsed = semver::Version::Parse(v.text);
  if (!parsed) return errors::Unexpected(fmt::format("unexpected output of helm version: {}", text::Quote(v.text)));
  v.major = static_cast<int>(parsed->Major());
  v.minor = static_cast<int>(parsed->Minor());
  v.patch = static_cast<int>(parsed->Patch());
  return v;
}

HelmRun Helm::Run(const std::vector<std::string>& args, std::optional<std::string> stdin_data,
                  std::stop_token stop) const {
  HelmRun run;
  process::Command cmd;
  cmd.program = binary_;
  cmd.args = args;
  cmd.env = env_;
  cmd.stdin_data = std::move(stdin_data);
  cmd.stdout_writer = [&run](std::string_view chunk) { run.out.append(chunk); };
  cmd.stderr_writer = [&run](std::string_view chunk) { run.err.append(chunk); };
  // A failure is recorded beside the output, so whatever arrived before it stays in out and err.
  if (auto r = process::Run(cmd, std::move(stop)); !r) run.failure = r.error();
  return run;
}

errors::Result<HelmVersion> Helm::Version() {
  // Held while helm runs, so callers arriving together wait for the one answer.
  std::lock_guard<std::mutex> guard(version_lock_);
  if (!version_) {
    HelmRun run = Run({"version", "--short"});
    if (run.failure) {
      errors::Error cause = *run.failure;
      std::string err = run.err;
      while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
      if (!err.empty()) cause = errors::Errorf(cause, "{}: {}", cause.Text(), err);
      // The failure is cached too: later calls return it without running helm again.
      version_ = errors::Unexpected(errors::Wrap("failed to determine the helm version", cause));
    } else {
      version_ = ParseHelmVersion(run.out);
    }
  }
  return *version_;
}

std::string EchoArgs(std::string_view binary, const std::vector<std::string>& args, bool mask_values) {
  std::string out(binary);
  bool mask_next_pairs = false, mask_next = false;
  for (const std::string& arg : args) {
    std::string shown = arg;
    if (mask_next) {
      shown = "***";
    } else if (mask_next_pairs) {
      shown = maskPairs(arg);
    } else if (auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      // The "--flag=value" form carries its value in the same argument, so only the part after the
      // first "=" is masked.
      std::string name = arg.substr(0, eq);
      if (name == "--password") shown = name + "=***";
      if (mask_values && isSetFlag(name)) shown = name + "=" + maskPairs(std::string_view(arg).substr(eq + 1));
    }
    // Both marks are set from the raw argument and cover just the next one: "--set a=1 --password
    // p" is echoed as "--set a=*** --password ***".
    mask_next = arg == "--password";
    mask_next_pairs = mask_values && isSetFlag(arg);
    out += ' ';
    out += shown;
  }
  return out;
}

std::string FailureText(std::string_view header, std::string_view binary, const std::vector<std::string>& args,
                        const HelmRun& run, bool mask_values) {
  std::string out(header);
  out += "\nCOMMAND:\n  " + EchoArgs(binary, args, mask_values);
  out += "\nERROR:";
  out += indentLines(run.failure ? run.failure->Text() : std::string("unknown failure"));
  out += "\nSTDERR:";
  out += indentLines(run.err);
  return out;
}

std::string EscapeSetValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // "{" matters only in first place: "{a,b}" becomes "\{a\,b}".
    if (c == '\\' || c == ',' || (i == 0 && c == '{')) out += '\\';
    out += c;
  }
  return out;
}

// Quotes have no meaning here: "--x 'a b'" gives three arguments. Runs of blanks yield no empty
// ones.
std::vector<std::string> SplitArgs(std::string_view args) {
  std::vector<std::string> out;
  std::string current;
  for (char c : args) {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace zelctl::platform::helmfile
