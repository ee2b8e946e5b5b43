#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zelctl::platform::errors {

// An error value: a text, the errors it wraps, and an identity. Every error
// made by New (or by any other constructor) is distinct from every other, so
// a package can declare a sentinel once and callers recognise it with Is
// however many annotations were put in front of it on the way up.
class Error {
 public:
  // A new error with its own identity and no cause.
  explicit Error(std::string text);

  const std::string& Text() const { return node_->text; }
  const std::string& what() const { return node_->text; }

  // True when this error or any error it wraps (depth first) is target.
  bool Is(const Error& target) const;

  // The first error in the chain that carries a detail of type T, if any.
  template <typename T>
  const T* As() const;

  // The directly wrapped errors (none, one, or several for Join/Aggregate).
  std::vector<Error> Unwrap() const;

  // Same identity: the very same error value, not merely the same text.
  bool SameAs(const Error& other) const { return node_ == other.node_; }

  // Builders used by the free functions below.
  static Error WithCauses(std::string text, std::vector<Error> causes);
  template <typename T>
  static Error WithDetail(std::string text, T detail, std::vector<Error> causes = {});

 private:
  struct Node {
    std::string text;
    std::vector<std::shared_ptr<const Node>> causes;
    std::any detail;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  static const std::any* findDetail(const std::shared_ptr<const Node>& node,
                                    bool (*match)(const std::any&));

  std::shared_ptr<const Node> node_;
};

// errors.New: a fresh error (use for sentinels).
inline Error New(std::string text) { return Error(std::move(text)); }

// "annotation: cause", still recognisable as cause.
Error Wrap(std::string_view annotation, const Error& cause);

// A formatted text that wraps cause (the Go "%w" verb): the caller puts the
// cause's text where it belongs, e.g.
//   Errorf(err, "failed to compile values for {}: {}", Quote(name), err.Text())
template <typename... Args>
Error Errorf(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  return Error::WithCauses(fmt::format(format, std::forward<Args>(args)...), {cause});
}

// errors.Join: the texts on separate lines; Is matches any of them.
// Returns nullopt-like empty text error only when given no errors: callers
// are expected to pass at least one.
Error Join(const std::vector<Error>& errs);

// The aggregate of a validation step:
//   "1 error occurred:\n\t* %s\n\n"  or  "%d errors occurred:\n\t%s\n\n"
// with one "* %s" line per problem, the lines joined by "\n\t".
Error Aggregate(const std::vector<Error>& errs);

// Results are values: a T or the Error that prevented it. A result cannot be
// dropped unread: the build makes a discarded one an error. Where ignoring
// one is right, cast it to void and say why beside it.
template <typename T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  using std::expected<T, Error>::operator=;
};

inline std::unexpected<Error> Unexpected(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> Unexpected(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

// ---- template definitions ----

template <typename T>
Error Error::WithDetail(std::string text, T detail, std::vector<Error> causes) {
  Error e = WithCauses(std::move(text), std::move(causes));
  auto node = std::make_shared<Node>(*e.node_);
  node->detail = std::move(detail);
  return Error(std::shared_ptr<const Node>(std::move(node)));
}

template <typename T>
const T* Error::As() const {
  const std::any* found =
      findDetail(node_, [](const std::any& a) { return std::any_cast<T>(&a) != nullptr; });
  return found ? std::any_cast<T>(found) : nullptr;
}

}  // namespace zelctl::platform::errors
