#include "platform/kube/exec_credential.hpp"

#include <unistd.h>

#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/crypto/base64.hpp"
#include "platform/kube/object.hpp"
#include "platform/process/process.hpp"
#include "platform/term/sink.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::kube {

namespace {

constexpr std::string_view kV1 = "client.authentication.k8s.io/v1";
constexpr std::string_view kV1beta1 = "client.authentication.k8s.io/v1beta1";

// An ExecCredential holds a token or a client certificate and key: a few
// KiB, seldom more than some tens. A thousandfold room still keeps a plugin
// that prints without end from taking the machine's memory.
constexpr std::size_t kMaxCredentialBytes = std::size_t{4} << 20;

// An RFC 3339 time: "2006-01-02T15:04:05Z", with an optional fraction and
// a numeric offset in place of "Z".
std::optional<std::chrono::system_clock::time_point> parseRFC3339(const std::string& s) {
  std::tm tm{};
  int consumed = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      consumed != 19) {
    return std::nullopt;
  }
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  }
  long offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    int hours = 0, minutes = 0;
    if (std::sscanf(s.c_str() + i + 1, "%2d:%2d", &hours, &minutes) != 2) return std::nullopt;
    offset = (s[i] == '+' ? 1 : -1) * (hours * 3600L + minutes * 60L);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::time_t t = ::timegm(&tm) - offset;
  // The clock counts nanoseconds from 1677 to 2262; later is never, earlier
  // is long past.
  using Clock = std::chrono::system_clock;
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max().time_since_epoch());
  if (t >= limit.count()) return Clock::time_point::max();
  const auto first = std::chrono::ceil<std::chrono::seconds>(Clock::time_point::min().time_since_epoch());
  if (t < first.count()) return Clock::time_point::min();
  return Clock::from_time_t(t);
}

std::string text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

errors::Result<ExecCredential> parseCredential(const std::string& out, const std::string& apiVersion) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(out);
  } catch (const nlohmann::json::parse_error& e) {
    // The library's own message may show a piece of a token.
    return errors::Unexpected(fmt::format("decoding stdout: invalid JSON at byte {}", e.byte));
  } catch (const nlohmann::json::exception&) {
    // The parser's other failure: a number beyond a double's range (1e400).
    return errors::Unexpected("decoding stdout: a number is out of range");
  }
  if (!doc.is_object()) return errors::Unexpected("decoding stdout: not a JSON object");
  if (text(doc, "kind") != "ExecCredential") {
    return errors::Unexpected(fmt::format("decoding stdout: kind is {}, not ExecCredential", text::Quote(text(doc, "kind"))));
  }
  if (std::string got = text(doc, "apiVersion"); got != apiVersion) {
    return errors::Unexpected(fmt::format("exec plugin is configured to use API version {}, plugin returned version {}",
                                          apiVersion, got));
  }
  auto status = doc.find("status");
  if (status == doc.end() || !status->is_object()) return errors::Unexpected("exec plugin didn't return a status field");
  ExecCredential cred;
  cred.token = text(*status, "token");
  cred.client_certificate_data = text(*status, "clientCertificateData");
  cred.client_key_data = text(*status, "clientKeyData");
  if (std::string expiry = text(*status, "expirationTimestamp"); !expiry.empty()) {
    cred.expiration = parseRFC3339(expiry);
    if (!cred.expiration) return errors::Unexpected("decoding stdout: expirationTimestamp is not an RFC 3339 time");
  }
  bool hasCert = !cred.client_certificate_data.empty();
  bool hasKey = !cred.client_key_data.empty();
  if (cred.token.empty() && !hasCert && !hasKey) return errors::Unexpected("exec plugin didn't return a token or cert/key pair");
  if (hasCert != hasKey) return errors::Unexpected("exec plugin returned only certificate or key, not both");
  return cred;
}

}  // namespace

std::string ExecInfo(const ExecConfig& exec, const std::optional<Cluster>& cluster) {
  // Field order as the reference encoder writes it; plugins parse JSON, but
  // a stable text is easier to compare.
  nlohmann::ordered_json spec = nlohmann::ordered_json::object();
  if (cluster && exec.provide_cluster_info) {
    nlohmann::ordered_json c = nlohmann::ordered_json::object();
    c["server"] = cluster->server;
    if (!cluster->tls_server_name.empty()) c["tls-server-name"] = cluster->tls_server_name;
    if (cluster->insecure_skip_tls_verify) c["insecure-skip-tls-verify"] = true;
    if (!cluster->certificate_authority_data.empty()) {
      c["certificate-authority-data"] = crypto::Base64Encode(cluster->certificate_authority_data);
    }
    if (!cluster->proxy_url.empty()) c["proxy-url"] = cluster->proxy_url;
    if (cluster->disable_compression) c["disable-compression"] = true;
    if (cluster->exec_extension) {
      if (auto config = ToJSON(*cluster->exec_extension); config && !config->is_null()) {
        c["config"] = nlohmann::ordered_json::parse(config->dump());
      }
    }
    spec["cluster"] = std::move(c);
  }
  spec["interactive"] = false;
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  info["kind"] = "ExecCredential";
  info["apiVersion"] = exec.api_version;
  info["spec"] = std::move(spec);
  return info.dump();
}

errors::Result<ExecCredential> RunExecPlugin(const context::Context& ctx, const ExecConfig& exec,
                                             const std::optional<Cluster>& cluster) {
  if (exec.api_version != kV1 && exec.api_version != kV1beta1) {
    return errors::Unexpected(fmt::format("exec plugin: invalid apiVersion {}", text::Quote(exec.api_version)));
  }
  // Our runs never hand the plugin a terminal.
  if (exec.interactive_mode == "Always") {
    return errors::Unexpected("exec plugin cannot support interactive mode: standard input is unavailable");
  }

  process::Command cmd;
  cmd.program = exec.command;
  cmd.args = exec.args;
  for (const auto& var : exec.env) cmd.env[var.name] = var.value;
  cmd.env["KUBERNETES_EXEC_INFO"] = ExecInfo(exec, cluster);
  // Past the limit the plugin is stopped and what it printed dropped.
  auto [run, stop] = context::WithCancel(ctx);
  std::string out;
  bool tooLarge = false;
  cmd.stdout_writer = [&out, &tooLarge, &stop](std::string_view chunk) {
    if (tooLarge) return;
    if (chunk.size() > kMaxCredentialBytes - out.size()) {
      tooLarge = true;
      std::string().swap(out);
      stop();
      return;
    }
    out.append(chunk);
  };
  // The plugin's messages go where ours do: above a spinner that is drawing.
  // A message that cannot be written is lost, as one of ours would be.
  cmd.stderr_writer = [](std::string_view chunk) { (void)term::SinkWrite(STDERR_FILENO, chunk); };

  auto ran = process::Run(cmd, run);
  if (tooLarge) {
    return errors::Unexpected(fmt::format("exec: executable {}: output larger than the limit of {}", exec.command,
                                          text::FormatSize(kMaxCredentialBytes)));
  }
  if (!ran) {
    if (auto err = ctx.Err()) return errors::Unexpected(*err);
    const errors::Error& cause = ran.error();
    if (const auto* status = cause.As<process::ExitStatus>()) {
      return errors::Unexpected(
          fmt::format("exec: executable {} failed with exit code {}", exec.command, status->code));
    }
    if (cause.Is(process::ErrNotFound)) {
      std::string message = fmt::format("exec: executable {} not found", exec.command);
      if (!exec.install_hint.empty()) message += "\n\n" + exec.install_hint;
      return errors::Unexpected(message);
    }
    return errors::Unexpected(cause);  // already "exec: ..."
  }
  return parseCredential(out, exec.api_version);
}

}  // namespace zelctl::platform::kube
