#include "platform/context/context.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace zelctl::platform::context {

const errors::Error& Canceled() {
  static const errors::Error err = errors::New("context canceled");
  return err;
}

namespace {

// Requests a stop on a child's source when the parent's token stops.
struct Propagate {
  std::stop_source child;
  void operator()() noexcept { child.request_stop(); }
};

// The cancellation of one WithCancel context; contexts derived by value
// share their nearest ancestor's state.
struct CancelState {
  std::stop_source source;
  std::optional<std::stop_callback<Propagate>> link;  // to the parent's token
};

}  // namespace

struct Context::Node {
  std::shared_ptr<const Node> parent;
  std::shared_ptr<CancelState> cancel;  // null when nothing can cancel it
  std::optional<std::type_index> key;
  std::any value;
};

// Builds contexts from nodes; a friend of Context.
struct Access {
  static Context make(std::shared_ptr<const Context::Node> node) {
    return Context(std::move(node));
  }
  static const std::shared_ptr<const Context::Node>& node(const Context& c) { return c.node_; }
};

Context::Context() = default;

std::stop_token Context::Done() const {
  if (!node_ || !node_->cancel) return {};
  return node_->cancel->source.get_token();
}

bool Context::Cancelled() const {
  return node_ && node_->cancel && node_->cancel->source.stop_requested();
}

std::optional<errors::Error> Context::Err() const {
  if (Cancelled()) return Canceled();
  return std::nullopt;
}

const std::any* Context::lookup(std::type_index key) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key && *n->key == key) return &n->value;
  }
  return nullptr;
}

Context Background() { return Context(); }

WithCancelResult WithCancel(const Context& parent) {
  auto state = std::make_shared<CancelState>();
  const auto& parentNode = Access::node(parent);
  if (parentNode && parentNode->cancel) {
    // Runs at once when the parent is already cancelled.
    state->link.emplace(parentNode->cancel->source.get_token(), Propagate{state->source});
  }
  auto node = std::make_shared<Context::Node>();
  node->parent = parentNode;
  node->cancel = state;
  CancelFunc cancel = [state] { state->source.request_stop(); };
  return {Access::make(std::move(node)), std::move(cancel)};
}

Context withValue(const Context& parent, std::type_index key, std::any value) {
  auto node = std::make_shared<Context::Node>();
  node->parent = Access::node(parent);
  node->cancel = node->parent ? node->parent->cancel : nullptr;
  node->key = key;
  node->value = std::move(value);
  return Access::make(std::move(node));
}

errors::Result<> Sleep(const Context& ctx, std::chrono::nanoseconds d) {
  if (auto err = ctx.Err()) return errors::Unexpected(*err);
  if (d > std::chrono::nanoseconds::zero()) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, ctx.Done(), d, [] { return false; });
  }
  if (auto err = ctx.Err()) return errors::Unexpected(*err);
  return {};
}

}  // namespace zelctl::platform::context
