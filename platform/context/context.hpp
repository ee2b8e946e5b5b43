#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "platform/errors/errors.hpp"

namespace zelctl::platform::context {

// The error of a cancelled context: "context canceled". One value for the
// process, so callers recognise it with Is through any annotation.
const errors::Error& Canceled();

// A request-scoped context: a cancellation signal shared down a tree of
// contexts, and values stored under key types. Contexts are immutable
// values; deriving one (WithCancel, WithValue) never changes the parent.
// Copies are cheap (one shared pointer) and safe to use from any thread.
class Context {
 public:
  // The background context: never cancelled, carries no values.
  Context();

  // Stops when the context is cancelled. For a context that can never be
  // cancelled the token's stop_possible() is false. Register work to run on
  // cancellation with std::stop_callback on this token.
  std::stop_token Done() const;

  bool Cancelled() const;

  // Canceled() once the context is cancelled, nothing before.
  std::optional<errors::Error> Err() const;

  // The value stored under Key by this context or its nearest ancestor that
  // has one, or nullptr. The nearest value wins even if it holds another type.
  template <typename Key>
  const std::any* Lookup() const {
    return lookup(std::type_index(typeid(Key)));
  }

  // As Lookup, typed: nullptr when there is no value or it is not a T.
  template <typename Key, typename T>
  const T* Value() const {
    const std::any* v = Lookup<Key>();
    return v ? std::any_cast<T>(v) : nullptr;
  }

  // Private to the implementation (context.cpp).
  struct Node;

 private:
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  const std::any* lookup(std::type_index key) const;

  friend struct Access;

  std::shared_ptr<const Node> node_;
};

Context Background();

// Cancels the context it came with (and every context derived from it).
// Calling it again is harmless.
using CancelFunc = std::function<void()>;

struct WithCancelResult {
  Context ctx;
  CancelFunc cancel;
};

// A child cancelled by its cancel function or together with its parent.
//   auto [ctx, cancel] = WithCancel(parent);
WithCancelResult WithCancel(const Context& parent);

// A child that carries value under the key type Key. Packages use a private
// empty struct as Key so nobody else can read or overwrite their value.
Context withValue(const Context& parent, std::type_index key, std::any value);

template <typename Key, typename T>
Context WithValue(const Context& parent, T value) {
  return withValue(parent, std::type_index(typeid(Key)), std::any(std::move(value)));
}

// Waits for d or until ctx is cancelled, whichever comes first; fails with
// the context's error when cancelled.
errors::Result<> Sleep(const Context& ctx, std::chrono::nanoseconds d);

}  // namespace zelctl::platform::context
