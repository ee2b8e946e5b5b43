/*
 * Turns the JSON text of a version index into a Manifest. Decode parses the text into a document,
 * then walks it through nested callbacks: eachMember goes over an object, readVersion and
 * readPlatform pick the names they know, and readString stores the leaves. Parser exceptions
 * become error values inside Decode, and the first failure in the walk ends it. The readers write
 * straight into the Manifest, so after a failure it may be half filled and only the error is
 * returned.
 */
#include "pkg/releases/manifest/manifest.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/text/text.hpp"

namespace zelctl::releases::manifest {

namespace {

using Json = nlohmann::json;

// The key is the innermost name, not the path to it, so a bad "os" reads the same for every
// platform.
platform::errors::Error wrongType(const Json& value, std::string_view key, std::string_view type) {
  return platform::errors::New(fmt::format("json: cannot decode {} into \"{}\" of type {}", value.type_name(), key, type));
}

// Each reader takes a JSON value that is not null.
platform::errors::Result<void> readString(const Json& value, std::string_view key, std::string& out) {
  // The check comes first because get would throw on another type, and the readers run outside the
  // try block of Decode.
  if (!value.is_string()) return platform::errors::Unexpected(wrongType(value, key, "string"));
  out = value.get<std::string>();
  return {};
}

// Calls field(key, value) for every member of an object that is not null.
template <typename Field>
platform::errors::Result<void> eachMember(const Json& value, std::string_view key, Field field) {
  // Without this check an array would be walked too, with its indexes as names.
  if (!value.is_object()) return platform::errors::Unexpected(wrongType(value, key, "object"));
  for (const auto& [name, member] : value.items()) {
    // Skipping before the callback runs means a null release or platform adds no map entry, while
    // an empty object adds one with empty fields.
    if (member.is_null()) continue;
    if (auto r = field(name, member); !r) return r;
  }
  return {};
}

platform::errors::Result<void> readPlatform(const Json& value, std::string_view key, Platform& out) {
  return eachMember(value, key, [&out](const std::string& name, const Json& member) -> platform::errors::Result<void> {
    if (name == "os") return readString(member, name, out.OS);
    if (name == "arch") return readString(member, name, out.Arch);
    if (name == "link") return readString(member, name, out.Link);
    if (name == "signature_link") return readString(member, name, out.SignatureLink);
    return {};
  });
}

platform::errors::Result<void> readVersion(const Json& value, std::string_view key, Version& out) {
  return eachMember(value, key, [&out](const std::string& name, const Json& member) -> platform::errors::Result<void> {
    if (name == "tag") return readString(member, name, out.Tag);
    if (name == "platforms") {
      return eachMember(member, name, [&out](const std::string& platformKey, const Json& platform) {
        // The map entry is created before its members are read, so members that are absent stay
        // empty strings.
        return readPlatform(platform, platformKey, out.Platforms[platformKey]);
      });
    }
    return {};
  });
}

}  // namespace

platform::errors::Result<Manifest> Decode(std::string_view json) {
  Json doc;
  try {
    std::string repaired;
    doc = Json::parse(platform::text::ToValidUTF8(json, repaired));
  } catch (const Json::exception& e) {
    // Without the library's "[json.exception.parse_error.101] " tag. (A
    // number beyond a double's range throws out_of_range, not parse_error.)
    std::string text = e.what();
    // For "[json.exception.out_of_range.406] number overflow", the cut ends after "] " and leaves
    // "number overflow". A text without the tag stays whole.
    if (std::size_t close = text.find("] "); text.starts_with("[json.exception.") && close != std::string::npos) {
      text.erase(0, close + 2);
    }
    return platform::errors::Unexpected(std::move(text));
  }
  Manifest manifest;
  // A document that is just null counts as an empty index; eachMember would reject it as a
  // non-object.
  if (doc.is_null()) return manifest;
  auto read = eachMember(doc, "versions.json", [&manifest](const std::string& name, const Json& member) {
    if (name == "latest") return readVersion(member, name, manifest.Latest);
    if (name == "releases") {
      return eachMember(member, name, [&manifest](const std::string& tag, const Json& version) {
        return readVersion(version, tag, manifest.Releases[tag]);
      });
    }
    // The type is spelled out because the lambda's return type is deduced and has to match the
    // other returns.
    return platform::errors::Result<void>{};
  });
  if (!read) return platform::errors::Unexpected(read.error());
  return manifest;
}

}  // namespace zelctl::releases::manifest
