/*
 * Renders the env and requiredEnv actions in a text, or in each text of a YAML tree. RenderTree
 * walks the tree and passes each string to RenderString, which copies literal text, lets
 * parseAction take one action apart and asks the given EnvLookup for the value. ProcessEnv
 * supplies a lookup that tries a process-wide overlay before the process environment; SetRenderEnv
 * fills that overlay, and a shared mutex guards it.
 */
#include "platform/helmfile/template.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "platform/text/text.hpp"

namespace zelctl::platform::helmfile {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdent(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

// One action taken apart, with its argument already unescaped. parseAction accepts any function
// name; RenderString decides which ones are supported.
struct Action {
  std::string function;
  std::string argument;
  bool trim_before = false;
  bool trim_after = false;
  size_t end = 0;  // just past "}}"
};

// The action text from "{{" to the next "}}" (or the end), for messages.
std::string actionText(std::string_view text, size_t start) {
  size_t close = text.find("}}", start + 2);
  return std::string(text.substr(start, close == std::string_view::npos ? std::string_view::npos : close + 2 - start));
}

errors::Error unsupported(std::string_view text, size_t start) {
  // fmt turns a doubled brace into a single one, so four of them print as "{{".
  return errors::New(fmt::format(
      "unsupported template action {}: only {{{{ env \"NAME\" }}}} and {{{{ requiredEnv \"NAME\" }}}} are supported",
      text::Quote(actionText(text, start))));
}

// A Go string literal: "..." with backslash escapes, or `...` taken as is.
std::optional<std::string> readLiteral(std::string_view text, size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  char open = text[pos];
  if (open == '`') {
    size_t close = text.find('`', pos + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string value(text.substr(pos + 1, close - pos - 1));
    pos = close + 1;
    return value;
  }
  if (open != '"') return std::nullopt;
  std::string value;
  // The position moves past the literal only on success. A line break, an escape other than the
  // four below, or a missing closing quote gives nullopt, which ends up as the unsupported action
  // error.
  for (size_t i = pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      pos = i + 1;
      return value;
    }
    if (c == '\n') return std::nullopt;
    if (c == '\\') {
      if (++i >= text.size()) return std::nullopt;
      switch (text[i]) {
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case '\\': value += '\\'; break;
        case '"': value += '"'; break;
        default: return std::nullopt;
      }
      continue;
    }
    value += c;
  }
  return std::nullopt;
}

std::optional<Action> parseAction(std::string_view text, size_t start) {
  Action action;
  size_t pos = start + 2;
  // A "-" is a trim marker only with a blank after it, as in Go templates. "{{-env" therefore
  // fails at the identifier check below.
  if (pos + 1 < text.size() && text[pos] == '-' && isBlank(text[pos + 1])) {
    action.trim_before = true;
    ++pos;
  }
  while (pos < text.size() && isBlank(text[pos])) ++pos;
  size_t ident = pos;
  if (pos >= text.size() || !isIdentStart(text[pos])) return std::nullopt;
  while (pos < text.size() && isIdent(text[pos])) ++pos;
  action.function = std::string(text.substr(ident, pos - ident));
  // At least one blank must separate function and argument: env"A" is refused.
  if (pos >= text.size() || !isBlank(text[pos])) return std::nullopt;
  while (pos < text.size() && isBlank(text[pos])) ++pos;
  auto literal = readLiteral(text, pos);
  if (!literal) return std::nullopt;
  action.argument = std::move(*literal);
  size_t blanks = pos;
  while (pos < text.size() && isBlank(text[pos])) ++pos;
  // The closing marker needs a blank before it. In {{ env "A"-}} the "-" is left unread and the
  // check for "}}" fails.
  if (pos > blanks && pos < text.size() && text[pos] == '-') {
    action.trim_after = true;
    ++pos;
  }
  // Anything else after the literal, such as a pipe or a second argument, is refused here. The
  // position never exceeds the text's size, so substr cannot throw.
  if (text.substr(pos, 2) != "}}") return std::nullopt;
  action.end = pos + 2;
  return action;
}

struct renderEnv {
  std::shared_mutex lock;
  std::map<std::string, std::string, std::less<>> values;
};

// Built on first use; the language makes that initialization thread-safe.
renderEnv& overlay() {
  static renderEnv env;
  return env;
}

}  // namespace

void SetRenderEnv(const std::string& name, std::string value) {
  renderEnv& env = overlay();
  std::unique_lock guard(env.lock);
  env.values[name] = std::move(value);
}

EnvLookup ProcessEnv() {
  return [](const std::string& name) -> std::optional<std::string> {
    {
      renderEnv& env = overlay();
      std::shared_lock guard(env.lock);
      // The value is copied while the lock is held, so a later SetRenderEnv cannot change it under
      // the caller. An entry holding "" still hides the process environment: env renders nothing
      // and requiredEnv fails.
      if (auto it = env.values.find(name); it != env.values.end()) return it->second;
    }
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

// Each round copies the text before an action, then the action's value. With A=x, "a {{- env "A"
// -}} b" first puts "a " in out, trims it to "a", appends "x", skips the blank after the action
// and finally appends "b", giving "axb".
errors::Result<std::string> RenderString(std::string_view text, const EnvLookup& env) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t start = text.find("{{", pos);
    if (start == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, start - pos));
    auto action = parseAction(text, start);
    if (!action || (action->function != "env" && action->function != "requiredEnv")) {
      return errors::Unexpected(unsupported(text, start));
    }
    if (action->trim_before) {
      while (!out.empty() && isBlank(out.back())) out.pop_back();
    }
    std::optional<std::string> value = env(action->argument);
    if (action->function == "requiredEnv" && (!value || value->empty())) {
      return errors::Unexpected(fmt::format("required env var `{}` is not set", text::Printable(action->argument)));
    }
    // The value goes straight to out and the scan resumes in the input, so a "{{" inside a value
    // is not rendered again.
    out.append(value.value_or(""));
    pos = action->end;
    if (action->trim_after) {
      while (pos < text.size() && isBlank(text[pos])) ++pos;
    }
  }
}

// The path grows on the way down: "releases", then "releases[1]", then "releases[1].set". The
// first failure ends the walk, and texts rendered before it stay changed, so a caller that needs
// the original must keep a copy.
errors::Result<void> RenderTree(yaml::Value& tree, const EnvLookup& env, const std::string& path) {
  // Keys come from the document: escaped, they cannot put control
  // characters into a message.
  auto child = [&](const std::string& key) {
    return path.empty() ? text::Printable(key) : path + "." + text::Printable(key);
  };
  switch (tree.kind()) {
    case yaml::Kind::String: {
      auto rendered = RenderString(tree.AsString(), env);
      if (!rendered) {
        return errors::Unexpected(errors::Wrap(fmt::format("failed to render {}", path), rendered.error()));
      }
      // The replacement is always a string value, even when the text looks like a number.
      if (*rendered != tree.AsString()) tree = yaml::Value(std::move(*rendered));
      return {};
    }
    case yaml::Kind::Sequence: {
      auto& seq = tree.AsSequence();
      for (size_t i = 0; i < seq.size(); ++i) {
        if (auto r = RenderTree(seq[i], env, fmt::format("{}[{}]", path, i)); !r) return r;
      }
      return {};
    }
    case yaml::Kind::Map:
      for (auto& [key, value] : tree.AsMap()) {
        if (auto r = RenderTree(value, env, child(key)); !r) return r;
      }
      return {};
    case yaml::Kind::Record:
      for (auto& [key, value] : tree.AsRecord()) {
        if (auto r = RenderTree(value, env, child(key)); !r) return r;
      }
      return {};
    // The other kinds hold no text to render.
    default:
      return {};
  }
}

}  // namespace zelctl::platform::helmfile
