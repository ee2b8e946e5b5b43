// Fuzz targets for the files a user hands the program: YAML documents (the
// scheduling files, engine documents, kubeconfig) and the .env file. Whatever
// the bytes, a reader returns a value or an error and never crashes; where
// the program writes what it read back out (into generated documents), what
// it writes must read back as the same thing.

#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/scheduling/parse.hpp"
#include "platform/config/config.hpp"
#include "platform/helmfile/document.hpp"
#include "platform/helmfile/values_file.hpp"
#include "platform/kube/kubeconfig.hpp"
#include "platform/kube/rest_config.hpp"
#include "platform/text/text.hpp"
#include "platform/yaml/convert.hpp"
#include "platform/yaml/emit.hpp"
#include "platform/yaml/reader.hpp"
#include "testing/fuzz/target.hpp"

namespace {

namespace fuzz = zelctl::fuzz;
namespace yaml = zelctl::platform::yaml;
namespace scheduling = zelctl::scheduling;

// Equality of content where a NaN equals a NaN (it reads back as one), and
// a whole float read equals the integer it is written as ("1.5e3" is
// written 1500, as Go's YAML writer does).
bool sameValue(const yaml::Value& a, const yaml::Value& b) {
  if (a.IsFloat() && b.IsInt()) return a.AsFloat() == static_cast<double>(b.AsInt());
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case yaml::Kind::Float:
      return a.AsFloat() == b.AsFloat() || (std::isnan(a.AsFloat()) && std::isnan(b.AsFloat()));
    case yaml::Kind::Sequence: {
      const auto& x = a.AsSequence();
      const auto& y = b.AsSequence();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!sameValue(x[i], y[i])) return false;
      }
      return true;
    }
    case yaml::Kind::Record: {
      const auto& x = a.AsRecord().Fields();
      const auto& y = b.AsRecord().Fields();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i].first != y[i].first || !sameValue(x[i].second, y[i].second)) return false;
      }
      return true;
    }
    case yaml::Kind::Map: {
      const auto& x = a.AsMap().Items();
      const auto& y = b.AsMap().Items();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !sameValue(i->second, j->second)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

// Whether every character of text may stand unescaped in YAML for a strict
// reader such as helm's: printable, and no line break but "\n" and "\r".
bool strictlyPrintable(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto r = zelctl::platform::text::DecodeRune(text.substr(i));
    const char32_t c = r.rune;
    const bool ok = c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E) ||
                    (c >= 0xA0 && c <= 0xD7FF && c != 0x2028 && c != 0x2029) ||
                    (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || (c >= 0x10000 && c <= 0x10FFFF);
    if (!ok || (c == zelctl::platform::text::kRuneError && r.size != 3)) return false;
    i += r.size;
  }
  return true;
}

// The emitter's text of a value reads back as the same value, and holds
// nothing a strict reader refuses.
void yamlDocument(std::string_view text) {
  (void)yaml::ParseAll(text);
  auto value = yaml::Parse(text);
  if (!value) return;
  auto written = yaml::Emit(*value);
  if (!written) return;  // a text that is not UTF-8 (from an escape) has no YAML form
  if (!strictlyPrintable(*written)) fuzz::Fail("emitted YAML holds a character strict readers refuse");
  auto again = yaml::Parse(*written);
  if (!again) fuzz::Fail("emitted YAML does not read back");
  if (!sameValue(*value, *again)) fuzz::Fail("emitted YAML reads back as another value");
}

// What a scheduling file yields is written into generated documents; that
// text must read back through the same parser as the same items.
template <typename T>
void schedulingFile(zelctl::platform::errors::Result<T> (*parse)(std::string_view), std::string_view text) {
  auto items = parse(text);
  if (!items) return;
  yaml::Value encoded;
  if constexpr (requires { items->size(); }) {
    encoded = yaml::EncodeSequence(*items);
  } else {
    encoded = Encode(*items);
  }
  auto written = yaml::Emit(encoded);
  if (!written) return;
  auto again = parse(*written);
  if (!again) fuzz::Fail("written scheduling items do not read back");
  if (!(*again == *items)) fuzz::Fail("written scheduling items read back as others");
}

void tolerations(std::string_view text) { schedulingFile(scheduling::ParseTolerations, text); }
void affinities(std::string_view text) { schedulingFile(scheduling::ParseAffinities, text); }
void topologySpreadConstraints(std::string_view text) {
  schedulingFile(scheduling::ParseTopologySpreadConstraints, text);
}

// An engine document as the engine loads it; what it decodes must encode to
// a text that decodes the same (compared as text, so that NaNs in values
// compare equal), and each inline values document must reach helm as text
// that reads back as the same values.
void helmfileDocument(std::string_view text) {
  namespace helmfile = zelctl::platform::helmfile;
  auto document = helmfile::ParseDocument(text, "helmfile.yaml");
  if (!document) return;
  for (const auto& release : document->releases) {
    for (const auto& values : release.values) {
      if (!values.IsMapping()) continue;
      const std::string valuesText = helmfile::ValuesText(values);
      if (!strictlyPrintable(valuesText)) fuzz::Fail("inline values hold a character helm refuses");
      auto read = yaml::Parse(valuesText);
      if (!read || !sameValue(values, *read)) fuzz::Fail("inline values reach helm as other values");
    }
  }
  auto written = yaml::Emit(helmfile::Encode(*document));
  if (!written) return;
  auto tree = yaml::Parse(*written);
  helmfile::Document again;
  if (!tree || !yaml::DecodeValue(*tree, again)) fuzz::Fail("an encoded document does not load");
  auto rewritten = yaml::Emit(helmfile::Encode(again));
  if (!rewritten || *rewritten != *written) fuzz::Fail("an encoded document loads as another");
}

// A kubeconfig as a client reads it, up to the REST configuration of its
// current context (files it names are read, as they would be).
void kubeconfig(std::string_view text) {
  namespace kube = zelctl::platform::kube;
  auto config = kube::ParseConfig(text, "/nonexistent/kubeconfig");
  if (!config) return;
  kube::ResolveLocalPaths(*config);
  (void)kube::BuildRestConfig(*config, {});
}

// Every value read writes back as a double-quoted entry that reads the same.
void dotenv(std::string_view text) {
  auto values = zelctl::platform::config::ParseDotenv(text);
  if (!values) return;
  std::string written;
  for (const auto& [key, value] : *values) {
    written += key + "=\"";
    for (char c : value) {
      switch (c) {
        case '\n': written += "\\n"; break;
        case '\r': written += "\\r"; break;
        case '\t': written += "\\t"; break;
        case '"': written += "\\\""; break;
        case '\\': written += "\\\\"; break;
        default: written += c;
      }
    }
    written += "\"\n";
  }
  auto again = zelctl::platform::config::ParseDotenv(written);
  if (!again) fuzz::Fail("written entries do not read back");
  if (*again != *values) fuzz::Fail("written entries read back as others");
}

constexpr fuzz::Target kTargets[] = {
    {"yaml", yamlDocument},
    {"scheduling_tolerations", tolerations},
    {"scheduling_affinities", affinities},
    {"scheduling_topology_spread_constraints", topologySpreadConstraints},
    {"helmfile_document", helmfileDocument},
    {"kubeconfig", kubeconfig},
    {"dotenv", dotenv},
};

}  // namespace

ZEL_FUZZ_MAIN(kTargets)
