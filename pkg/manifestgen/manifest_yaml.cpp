#include "pkg/manifestgen/manifest_yaml.hpp"

#include <sstream>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pkg/settings/settings.hpp"
#include "pkg/manifestgen/state.hpp"
#include "platform/text/text.hpp"
#include "platform/yaml/emit.hpp"

namespace zelctl::manifestgen {

namespace errors = platform::errors;
namespace yaml = platform::yaml;

namespace {

// The head comment lines of the document root; other placements are not
// part of the manifest's layout and are refused.
errors::Result<std::vector<std::string>> headComment(const CommentMap* comments) {
  std::vector<std::string> lines;
  if (comments == nullptr) return lines;
  for (const auto& [path, entries] : *comments) {
    if (path != "$") {
      return errors::Unexpected(fmt::format("cannot place comment at path {}: only the document root \"$\" is supported",
                                            platform::text::Quote(path)));
    }
    for (const Comment& comment : entries) {
      if (comment.Position != CommentPosition::Head) {
        return errors::Unexpected("cannot place comment at path \"$\": only head comments are supported");
      }
      lines.insert(lines.end(), comment.Texts.begin(), comment.Texts.end());
    }
  }
  return lines;
}

// Go's filepath.Base.
std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Flags whose values are credentials: the chart repository passwords and
// the global API key.
bool isSecretFlag(std::string_view name) {
  return name == "api-key" || name.ends_with("password");
}

// arg with the password of a URL's user information ("https://user:pass@host")
// shown as "***", wherever the URL stands in it ("--x-repository=URL" too).
std::string maskURLPasswords(std::string_view arg) {
  std::string out;
  for (size_t scheme = arg.find("://"); scheme != std::string_view::npos; scheme = arg.find("://")) {
    size_t authority = scheme + 3;
    size_t end = arg.find_first_of("/?#", authority);
    if (end == std::string_view::npos) end = arg.size();
    size_t at = arg.substr(0, end).rfind('@');
    size_t colon = at == std::string_view::npos || at < authority ? std::string_view::npos
                                                                  : arg.substr(0, at).find(':', authority);
    if (colon == std::string_view::npos || colon + 1 == at) {
      out += arg.substr(0, end);
    } else {
      out += arg.substr(0, colon + 1);
      out += "***";
      out += arg.substr(at, end - at);
    }
    arg.remove_prefix(end);
  }
  out += arg;
  return out;
}

}  // namespace

namespace {

// The document's text with the head comment of comments.
errors::Result<std::string> releaseSpecText(const CommentMap* comments, const engine::Document& document) {
  auto head = headComment(comments);
  if (!head) return errors::Unexpected(head.error());
  yaml::EmitOptions options;
  options.HeadComment = std::move(*head);
  return yaml::Emit(engine::Encode(document), options);
}

}  // namespace

errors::Result<void> MarshalHelmfileReleaseSpecWithComments(std::ostream& out, const CommentMap* comments,
                                                          const engine::Document& document) {
  auto text = releaseSpecText(comments, document);
  if (!text) return errors::Unexpected(text.error());
  out.write(text->data(), static_cast<std::streamsize>(text->size()));
  out.flush();
  if (!out) return errors::Unexpected("failed to write the release set: the output stream failed");
  return {};
}

errors::Result<void> MarshalHelmfileReleaseSpec(std::ostream& out, const engine::Document& document) {
  return MarshalHelmfileReleaseSpecWithComments(out, nullptr, document);
}

std::string CallComment(const std::vector<std::string>& args) {
  if (args.empty()) return "";
  std::string line = baseName(args.front());
  bool maskNext = false;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    line += ' ';
    if (maskNext) {
      line += "***";
      maskNext = false;
      continue;
    }
    if (arg.starts_with("--") && arg.size() > 2) {
      std::string_view flag = arg.substr(2);
      size_t eq = flag.find('=');
      if (isSecretFlag(flag.substr(0, eq))) {
        if (eq == std::string_view::npos) {
          maskNext = true;
        } else if (eq + 1 < flag.size()) {
          line += fmt::format("--{}=***", flag.substr(0, eq));
          continue;
        }
      }
    }
    line += maskURLPasswords(arg);
  }
  // A control character or a line break from the command line would end
  // the comment early or break the document: the header shows it escaped.
  return platform::text::Printable(line);
}

namespace {
std::vector<std::string>& programArguments() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void SetProgramArguments(std::vector<std::string> args) { programArguments() = std::move(args); }

const std::vector<std::string>& ProgramArguments() { return programArguments(); }

errors::Result<std::string> State::YAMLReleaseSpec() {
  auto document = MakeReleaseSpec();
  if (!document) return errors::Unexpected(document.error());
  CommentMap comments;
  comments["$"].push_back(Comment{
      CommentPosition::Head,
      {" Manifest generated with: " + CallComment(ProgramArguments()),
       " Zelkor Manifest Generator documentation: " + std::string(settings::ManifestGeneratorDocsUrl())},
  });
  // The text itself, not a copy through a stream: a manifest may run to
  // tens of megabytes.
  return releaseSpecText(&comments, *document);
}

}  // namespace zelctl::manifestgen
