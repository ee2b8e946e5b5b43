/*
 * Builds error trees out of immutable nodes held by shared pointers, and searches them. The
 * address of a node is the identity of its error, so copies of an Error count as the same one.
 * Wrap, Join and Aggregate compose a text and leave the linking to WithCauses, which shares the
 * nodes of the causes; Is and findDetail then walk those links from the outermost error inwards.
 */
#include "platform/errors/errors.hpp"

namespace zelctl::platform::errors {

Error::Error(std::string text) : node_(std::make_shared<Node>(Node{std::move(text), {}, {}})) {}

Error Error::WithCauses(std::string text, std::vector<Error> causes) {
  Node node{std::move(text), {}, {}};
  node.causes.reserve(causes.size());
  // causes is this function's own vector, so emptying it leaves the caller's copies intact, and
  // sharing the node keeps each cause's identity.
  for (auto& c : causes) node.causes.push_back(std::move(c.node_));
  return Error(std::make_shared<const Node>(std::move(node)));
}

bool Error::Is(const Error& target) const {
  std::vector<const Node*> stack{node_.get()};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n == target.node_.get()) return true;
    // Pushed in reverse so that the first cause is popped, and searched, first.
    for (auto it = n->causes.rbegin(); it != n->causes.rend(); ++it) stack.push_back(it->get());
  }
  return false;
}

std::vector<Error> Error::Unwrap() const {
  std::vector<Error> out;
  for (const auto& c : node_->causes) out.push_back(Error(c));
  return out;
}

const std::any* Error::findDetail(const std::shared_ptr<const Node>& node,
                                  bool (*match)(const std::any&)) {
  if (node->detail.has_value() && match(node->detail)) return &node->detail;
  for (const auto& c : node->causes) {
    if (const std::any* found = findDetail(c, match)) return found;
  }
  return nullptr;
}

Error Wrap(std::string_view annotation, const Error& cause) {
  return Error::WithCauses(fmt::format("{}: {}", annotation, cause.Text()), {cause});
}

Error Join(const std::vector<Error>& errs) {
  std::string text;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i > 0) text += '\n';
    text += errs[i].Text();
  }
  return Error::WithCauses(std::move(text), errs);
}

Error Aggregate(const std::vector<Error>& errs) {
  if (errs.size() == 1) {
    return Error::WithCauses(fmt::format("1 error occurred:\n\t* {}\n\n", errs[0].Text()), errs);
  }
  std::string lines;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i > 0) lines += "\n\t";
    lines += "* " + errs[i].Text();
  }
  return Error::WithCauses(fmt::format("{} errors occurred:\n\t{}\n\n", errs.size(), lines), errs);
}

}  // namespace zelctl::platform::errors
