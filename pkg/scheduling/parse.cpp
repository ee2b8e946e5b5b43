/*
 * Turns YAML text or a named file into tolerations, affinities or topology spread constraints.
 * Each parser reads the document, decodes it into typed values, refuses an empty result and then
 * validates, stopping at the first stage that fails. The two lists share parseList; an affinity
 * has its own path because it may also sit inside a pod body. The Load functions pass a file's
 * contents to the matching parser and put the path in front of a failure.
 */
#include "pkg/scheduling/parse.hpp"

#include <fmt/format.h>

#include "platform/fs/fs.hpp"
#include "platform/kube/field.hpp"
#include "platform/text/text.hpp"
#include "platform/yaml/convert.hpp"
#include "platform/yaml/reader.hpp"
#include "pkg/scheduling/validation.hpp"

namespace zelctl::scheduling {

namespace errors = platform::errors;
namespace yaml = platform::yaml;

namespace {

const platform::kube::Path kInput("input");

// The files are read as JSON reads them: a text member takes only a string,
// so "key: 5" is refused rather than turned into "5".
constexpr yaml::Typing kTyping = yaml::Typing::JSON;

// A list document decoded and checked; the decoder's own message is not
// kept, the caller's parse failure text stands for it.
template <typename T, typename Validate>
errors::Result<std::vector<T>> parseList(std::string_view data, std::string_view parseFailure,
                                         std::string_view emptyFailure, Validate validate) {
  auto document = yaml::Parse(data);
  std::vector<T> items;
  // The order of the test matters: the document may be dereferenced only once Parse has succeeded.
  if (!document || !yaml::DecodeValue(*document, items, kTyping)) return errors::Unexpected(std::string(parseFailure));
  // Checked before validation, which would find nothing to object to in a list without items.
  if (items.empty()) return errors::Unexpected(std::string(emptyFailure));
  if (auto failure = platform::kube::ToAggregate(validate(items, kInput))) return errors::Unexpected(*failure);
  return items;
}

// T follows from the parser passed in, so a loader whose result type differs from its parser's
// does not compile. The inner failure text is kept at the end of the message.
template <typename T>
errors::Result<T> loadFile(std::string_view path, std::string_view what,
                           errors::Result<T> (*parse)(std::string_view)) {
  auto data = platform::fs::ReadFile(path);
  if (!data) return errors::Unexpected(fmt::format("failed to read {} from {}: {}", what, path, data.error().Text()));
  auto parsed = parse(*data);
  if (!parsed) {
    return errors::Unexpected(fmt::format("failed to parse {} from {}: {}", what, path, parsed.error().Text()));
  }
  return parsed;
}

}  // namespace

errors::Result<std::vector<Toleration>> ParseTolerations(std::string_view data) {
  return parseList<Toleration>(data, "failed to parse YAML as an array of tolerations", "toleration array was empty",
                               validateTolerations);
}

errors::Result<std::vector<TopologySpreadConstraint>> ParseTopologySpreadConstraints(std::string_view data) {
  return parseList<TopologySpreadConstraint>(data, "failed to parse YAML as an array of topology spread constraints",
                                             "topology spread constraint array was empty",
                                             validateTopologySpreadConstraints);
}

errors::Result<Affinity> ParseAffinities(std::string_view data) {
  auto fail = [](const errors::Error& err) {
    return errors::Unexpected(fmt::format("failed to parse YAML affinity: {}", err.Text()));
  };
  auto document = yaml::Parse(data);
  if (!document) return fail(document.error());
  // Null is let through here to get its own message below; a list or a plain value is refused as
  // not being an object.
  if (!document->IsNull() && !document->IsMapping()) return fail(yaml::Decoder(*document).Mismatch("object"));

  // The body of a pod holds the affinity under "affinity"; of its other
  // members none is read.
  const yaml::Value* affinityValue = &*document;
  yaml::Decoder decoder(*document, {}, kTyping);
  if (document->Get("affinity") != nullptr) {
    affinityValue = document->Get("affinity");
    decoder = decoder.Member("affinity");
  }
  if (affinityValue->IsNull()) return errors::Unexpected("file appears to be empty of an invalid affinity");
  Affinity affinity;
  if (auto decoded = Decode(decoder, affinity); !decoded) return fail(decoded.error());
  // Decoding can succeed without finding any part of an affinity: "{}" is a mapping and passes the
  // tests above, but leaves all three members unset.
  if (!affinity.NodeAffinity && !affinity.PodAffinity && !affinity.PodAntiAffinity) {
    return errors::Unexpected("parsed object was either not an affinity or was an empty affinity");
  }
  if (auto failure = platform::kube::ToAggregate(validateAffinity(affinity, kInput))) {
    return errors::Unexpected(*failure);
  }
  return affinity;
}

errors::Result<std::vector<Toleration>> LoadTolerationsFile(std::string_view path) {
  return loadFile(path, "global tolerations", &ParseTolerations);
}

errors::Result<Affinity> LoadAffinitiesFile(std::string_view path) {
  return loadFile(path, "global affinites", &ParseAffinities);
}

errors::Result<std::vector<TopologySpreadConstraint>> LoadTopologySpreadConstraintsFile(std::string_view path) {
  return loadFile(path, "global topology spread constraints", &ParseTopologySpreadConstraints);
}

}  // namespace zelctl::scheduling
