/*
 * Turns kubeconfig files into Config values and merges them. Load takes the file list from the
 * rules, LoadFromFile and ParseConfig produce one Config per file, and entries are moved into the
 * merged result by name. ParseConfig stamps every entry with its file, because relative references
 * are resolved only after the merge and need that origin. The Decode overloads are chosen by
 * argument type; small wrapper structs holding references route members to Base64, extension and
 * named-list handling.
 */
#include "platform/kube/kubeconfig.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "platform/fs/fs.hpp"
#include "platform/crypto/base64.hpp"
#include "platform/yaml/fields.hpp"
#include "platform/kube/object.hpp"
#include "platform/text/text.hpp"
#include "platform/yaml/convert.hpp"
#include "platform/yaml/reader.hpp"

namespace zelctl::platform::kube {

// ---- decoding (found by argument-dependent lookup from yaml::Decode) ----

namespace {

constexpr std::string_view kExecExtensionName = "client.authentication.k8s.io/exec";

// Decodes a Base64 text member into its bytes.
struct Base64Field {
  // Refers to the destination string, so a wrapper must not outlive the struct it points into.
  std::string& bytes;
};

// Writes the target only after the whole text has decoded; a failure names the place in the
// document through d.path().
errors::Result<void> Decode(const yaml::Decoder& d, Base64Field field) {
  std::string encoded;
  if (auto r = yaml::Decode(d, encoded); !r) return r;
  // Line breaks inside the text are allowed, as the usual readers skip them.
  std::erase_if(encoded, [](char c) { return c == '\r' || c == '\n'; });
  // The line breaks are already gone here, so a byte offset in the decoder's failure counts the
  // text without them.
  auto bytes = crypto::Base64Decode(encoded);
  if (!bytes) return errors::Unexpected(fmt::format("{} at {}", bytes.error().Text(), d.path()));
  field.bytes = std::move(*bytes);
  return {};
}

// The named extensions of a cluster; only the one for plugins is kept.
struct ExtensionList {
  std::optional<yaml::Value>& exec;
};

// A null list means no extensions; any other value that is not a list fails.
errors::Result<void> Decode(const yaml::Decoder& d, ExtensionList list) {
  if (d.value().IsNull()) return {};
  if (!d.value().IsSequence()) return errors::Unexpected(d.Mismatch("list"));
  for (std::size_t i = 0; i < d.value().size(); ++i) {
    yaml::Decoder item = d.Entry(i);
    std::string name;
    if (auto r = item.Fields().Field("name", name).Done(); !r) return r;
    // If the name occurs twice, the later extension replaces the earlier one.
    if (name == kExecExtensionName) list.exec = item.Member("extension").value();
  }
  return {};
}

}  // namespace

errors::Result<void> Decode(const yaml::Decoder& d, ExecEnvVar& out) {
  return d.Fields().Field("name", out.name).Field("value", out.value).Done();
}

errors::Result<void> Decode(const yaml::Decoder& d, ExecConfig& out) {
  return d.Fields()
      .Field("command", out.command)
      .Field("args", out.args)
      .Field("env", out.env)
      .Field("apiVersion", out.api_version)
      .Field("installHint", out.install_hint)
      .Field("provideClusterInfo", out.provide_cluster_info)
      .Field("interactiveMode", out.interactive_mode)
      .Done();
}

errors::Result<void> Decode(const yaml::Decoder& d, AuthProviderConfig& out) {
  return d.Fields().Field("name", out.name).Done();
}

errors::Result<void> Decode(const yaml::Decoder& d, Cluster& out) {
  Base64Field caData{out.certificate_authority_data};
  ExtensionList extensions{out.exec_extension};
  return d.Fields()
      .Field("server", out.server)
      .Field("tls-server-name", out.tls_server_name)
      .Field("insecure-skip-tls-verify", out.insecure_skip_tls_verify)
      .Field("certificate-authority", out.certificate_authority)
      .Field("certificate-authority-data", caData)
      .Field("proxy-url", out.proxy_url)
      .Field("disable-compression", out.disable_compression)
      .Field("extensions", extensions)
      .Done();
}

// Decodes the ordinary members in one chain, then looks at the impersonation keys in the raw value
// and fills in a default that depends on two members of exec, which must therefore be decoded
// first.
errors::Result<void> Decode(const yaml::Decoder& d, AuthInfo& out) {
  Base64Field certData{out.client_certificate_data};
  Base64Field keyData{out.client_key_data};
  auto fields = d.Fields();
  auto result = fields.Field("client-certificate", out.client_certificate)
                    .Field("client-certificate-data", certData)
                    .Field("client-key", out.client_key)
                    .Field("client-key-data", keyData)
                    .Field("token", out.token)
                    .Field("tokenFile", out.token_file)
                    .Field("username", out.username)
                    .Field("password", out.password)
                    .Field("exec", out.exec)
                    .Field("auth-provider", out.auth_provider)
                    .Done();
  if (!result) return result;
  // Only whether one of these is set gets recorded; their values are not kept.
  for (std::string_view key : {"as", "as-uid", "as-groups", "as-user-extra"}) {
    const yaml::Value* v = d.value().Get(key);
    if (v != nullptr && !yaml::IsEmptyMember(*v)) out.impersonates = true;
  }
  // Plugins of the older credential version may leave the mode out.
  if (out.exec && out.exec->interactive_mode.empty() &&
      out.exec->api_version == "client.authentication.k8s.io/v1beta1") {
    // A v1 entry without a mode keeps the empty text here.
    out.exec->interactive_mode = "IfAvailable";
  }
  return {};
}

errors::Result<void> Decode(const yaml::Decoder& d, Context& out) {
  return d.Fields()
      .Field("cluster", out.cluster)
      .Field("user", out.user)
      .Field("namespace", out.namespace_)
      .Done();
}

namespace {

// A list of {name: N, <entry>: {...}} items, keyed by name.
template <typename T>
struct NamedList {
  // The member beside "name" that holds the entry: "cluster", "user" or "context".
  std::string_view entryKey;
  std::map<std::string, T, std::less<>>& out;
};

template <typename T>
errors::Result<void> Decode(const yaml::Decoder& d, NamedList<T> list) {
  if (d.value().IsNull()) return {};
  if (!d.value().IsSequence()) return errors::Unexpected(d.Mismatch("list"));
  for (std::size_t i = 0; i < d.value().size(); ++i) {
    yaml::Decoder item = d.Entry(i);
    std::string name;
    T entry;
    if (auto r = item.Fields().Field("name", name).Field(list.entryKey, entry).Done(); !r) return r;
    // emplace does not overwrite, so a false second means the name is taken. Within one file that
    // is an error, whereas mergeEntries quietly keeps the first of two files' entries.
    if (!list.out.emplace(name, std::move(entry)).second) {
      return errors::Unexpected(fmt::format("duplicate name {} in {}", text::Quote(name), d.path()));
    }
  }
  return {};
}

}  // namespace

errors::Result<Config> ParseConfig(std::string_view text, std::string_view path) {
  Config config;
  if (text.empty()) return config;
  auto document = yaml::Parse(text);
  // The parser's message may quote values from the document, which can be credentials, so it is
  // passed through WithoutQuotedValues first.
  if (!document) return errors::Unexpected(WithoutQuotedValues(document.error().Text()));
  // These wrappers refer to the maps inside config, so decoding into them fills the result
  // directly.
  NamedList<Cluster> clusters{"cluster", config.clusters};
  NamedList<AuthInfo> users{"user", config.users};
  NamedList<Context> contexts{"context", config.contexts};
  auto result = yaml::Decoder(*document)
                    .Fields()
                    .Field("current-context", config.current_context)
                    .Field("clusters", clusters)
                    .Field("users", users)
                    .Field("contexts", contexts)
                    .Done();
  if (!result) return errors::Unexpected(result.error());
  // The decoders do not know the file, so the origin is set once they are done. ResolveLocalPaths
  // skips cluster and user entries without one.
  for (auto& [name, cluster] : config.clusters) cluster.location_of_origin = path;
  for (auto& [name, user] : config.users) user.location_of_origin = path;
  for (auto& [name, context] : config.contexts) context.location_of_origin = path;
  return config;
}

errors::Result<Config> LoadFromFile(std::string_view path) {
  auto content = fs::ReadFile(path);
  if (!content) return errors::Unexpected(content.error());
  return ParseConfig(*content, path);
}

namespace {

// filepath.Join(base, ref) of a relative ref, cleaned as Go cleans paths.
void resolvePath(std::string& ref, const std::filesystem::path& base) {
  // Empty means not set. An absolute path is kept exactly as written, without being cleaned.
  if (ref.empty() || ref.front() == '/') return;
  // Works on the text alone and follows no symbolic links: "../pki/ca.pem" against /etc/kube gives
  // /etc/pki/ca.pem. Normalising keeps a trailing slash, which the loop below removes while
  // sparing a lone "/".
  std::string joined = (base / ref).lexically_normal().string();
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  ref = std::move(joined);
}

// A bare file name has no parent, so "." stands in and becomes the working directory. If no
// absolute form can be had, the directory is used as it is.
std::filesystem::path baseOf(const std::string& location) {
  std::filesystem::path dir = std::filesystem::path(location).parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(dir, ec);
  return ec ? dir : abs;
}

}  // namespace

// Contexts hold no file references and are not visited.
void ResolveLocalPaths(Config& config) {
  for (auto& [name, cluster] : config.clusters) {
    if (cluster.location_of_origin.empty()) continue;
    resolvePath(cluster.certificate_authority, baseOf(cluster.location_of_origin));
  }
  for (auto& [name, user] : config.users) {
    if (user.location_of_origin.empty()) continue;
    auto base = baseOf(user.location_of_origin);
    resolvePath(user.client_certificate, base);
    resolvePath(user.client_key, base);
    resolvePath(user.token_file, base);
    // A bare program name is looked up on PATH; only paths are resolved.
    if (user.exec && user.exec->command.find('/') != std::string::npos) resolvePath(user.exec->command, base);
  }
}

LoadingRules DefaultLoadingRules() {
  LoadingRules rules;
  const char* env = std::getenv("KUBECONFIG");
  // An empty KUBECONFIG counts as unset.
  if (env != nullptr && *env != '\0') {
    std::set<std::string, std::less<>> seen;
    std::string_view list(env);
    // The list "/a::/b:/a:" yields "/a", an empty item, "/b", "/a" again and a last empty item at
    // start 10, the list's size; only "/a" and "/b" are kept. The next start is 11, which ends the
    // loop.
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t end = list.find(':', start);
      if (end == std::string_view::npos) end = list.size();
      std::string item(list.substr(start, end - start));
      if (!item.empty() && seen.insert(item).second) rules.precedence.push_back(std::move(item));
      start = end + 1;
    }
    return rules;
  }
  const char* home = std::getenv("HOME");
  // Without HOME this is the relative path ".kube/config".
  rules.precedence.push_back((std::filesystem::path(home != nullptr ? home : "") / ".kube" / "config").string());
  return rules;
}

namespace {

bool notExist(const errors::Error& err) { return text::ErrnoOf(err) == ENOENT; }

// First wins: an entry already present is never replaced.
template <typename T>
void mergeEntries(std::map<std::string, T, std::less<>>& into, std::map<std::string, T, std::less<>>& from) {
  // try_emplace leaves its argument unmoved when the name exists. Entries that do go over are
  // moved out, so from must not be read for them afterwards.
  for (auto& [name, entry] : from) into.try_emplace(name, std::move(entry));
}

}  // namespace

errors::Result<Config> Load(const LoadingRules& rules) {
  std::vector<std::string> files;
  if (!rules.explicit_path.empty()) {
    struct stat st {};
    // Only a missing file is refused here; other stat failures are left for the loading below to
    // report.
    if (::stat(rules.explicit_path.c_str(), &st) != 0 && errno == ENOENT) {
      return errors::Unexpected(text::PathError("stat", rules.explicit_path, ENOENT));
    }
    files.push_back(rules.explicit_path);
  } else {
    files = rules.precedence;
  }

  Config merged;
  std::vector<errors::Error> failures;
  for (const auto& file : files) {
    if (file.empty()) continue;
    auto config = LoadFromFile(file);
    // A broken file does not stop the loop, so one call reports every file that fails.
    if (!config) {
      if (notExist(config.error())) continue;
      failures.push_back(errors::Errorf(config.error(), "error loading config file {}: {}", text::Quote(file),
                                        config.error().Text()));
      continue;
    }
    // Taken separately from the entries: the context it names may be defined in another file.
    if (merged.current_context.empty()) merged.current_context = config->current_context;
    mergeEntries(merged.clusters, config->clusters);
    mergeEntries(merged.users, config->users);
    mergeEntries(merged.contexts, config->contexts);
  }
  // A lone failure is returned as it is, without going through Join.
  if (failures.size() == 1) return errors::Unexpected(failures.front());
  if (!failures.empty()) return errors::Unexpected(errors::Join(failures));
  // One pass is enough even for entries of different files, since each carries its own origin.
  ResolveLocalPaths(merged);
  return merged;
}

}  // namespace zelctl::platform::kube
