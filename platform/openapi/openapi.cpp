/*
 * Builds a request from a documented operation and sends it through a client. Send calls
 * NewRequest, which fills in the path, resolves it against the server and adds query and body; the
 * editors then change the result before the client's sender gets it. Each step returns its error
 * at once, so a failure before the last step means nothing is sent.
 */
#include "platform/openapi/openapi.hpp"

#include <cstring>

namespace zelctl::platform::openapi {

ClientOption WithHTTPClient(std::shared_ptr<HttpRequestDoer> doer) {
  return [doer = std::move(doer)](Client& c) -> errors::Result<> {
    // Copies the pointer, so clients configured by the same option share one sender.
    c.Client = doer;
    return {};
  };
}

ClientOption WithRequestEditorFn(RequestEditorFn fn) {
  return [fn = std::move(fn)](Client& c) -> errors::Result<> {
    c.RequestEditors.push_back(fn);
    return {};
  };
}

errors::Result<Client> NewClient(std::string server, const std::vector<ClientOption>& options) {
  Client c{std::move(server), nullptr, {}};
  for (const ClientOption& option : options) {
    if (auto r = option(c); !r) return std::unexpected(r.error());
  }
  // Resolving a reference drops whatever follows the last "/" of the base: without the slash,
  // "/base" and "./v1" would give "/v1" instead of "/base/v1". This runs after the options because
  // they may change Server.
  if (!c.Server.ends_with('/')) c.Server += '/';
  if (!c.Client) c.Client = std::make_shared<http::Client>();
  return c;
}

std::string PathEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char would make c >> 4 a negative index into kHex.
  for (unsigned char c : s) {
    // strchr also matches the terminating null, hence the separate test for '\0'. A "/" is not
    // kept, so "a/b" becomes "a%2Fb" and stays one segment.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      (c != '\0' && std::strchr("-._~$&+:=@", c) != nullptr);
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

namespace {

// The operation's path with each "{name}" replaced by the next parameter.
errors::Result<std::string> formatPath(const Operation& op) {
  std::string out;
  std::size_t next = 0;
  std::string_view path = op.Route.Path;
  while (!path.empty()) {
    std::size_t open = path.find('{');
    // With no brace left, open is npos and this appends the whole remainder.
    out.append(path.substr(0, open));
    if (open == std::string_view::npos) break;
    std::size_t close = path.find('}', open);
    if (next >= op.PathParams.size() || close == std::string_view::npos) {
      return errors::Unexpected(fmt::format("path {} needs more parameters than the {} given", op.Route.Path,
                                            op.PathParams.size()));
    }
    out += PathEscape(op.PathParams[next++]);
    path.remove_prefix(close + 1);
  }
  return out;
}

}  // namespace

errors::Result<http::Request> NewRequest(const context::Context& ctx, std::string_view server, const Operation& op) {
  if (auto parsed = url::Parse(server); !parsed) return std::unexpected(parsed.error());
  auto path = formatPath(op);
  if (!path) return std::unexpected(path.error());
  // A path that starts with "/" would replace the server's own path.
  const std::string ref = path->starts_with('/') ? "." + *path : *path;
  auto address = url::ResolveReference(server, ref);
  if (!address) return std::unexpected(address.error());
  if (op.Query) {
    std::string query = url::EncodeForm(*op.Query);
    // A query that is present but encodes to nothing adds no bare "?".
    if (!query.empty()) *address += "?" + query;
  }
  // The body goes out only when a content type is set.
  auto req = http::NewRequest(ctx, std::string(op.Route.Method), *address, op.ContentType ? op.Body : std::string());
  if (!req) return std::unexpected(req.error());
  if (op.ContentType) req->Header.Add("Content-Type", *op.ContentType);
  return req;
}

errors::Result<http::Response> Send(const Client& client, const context::Context& ctx, const Operation& op,
                                    const std::vector<RequestEditorFn>& extra) {
  auto req = NewRequest(ctx, client.Server, op);
  if (!req) return std::unexpected(req.error());
  // The client's editors run first, so those in extra see their changes and can override them.
  for (const auto* editors : {&client.RequestEditors, &extra}) {
    for (const RequestEditorFn& edit : *editors) {
      if (auto r = edit(ctx, *req); !r) return std::unexpected(r.error());
    }
  }
  if (!client.Client) return errors::Unexpected("the client has no sender");
  return client.Client->Do(*req);
}

bool HasJSONContent(const http::Response& rsp) {
  // A substring match, so "application/problem+json" and a value with a charset parameter count
  // too.
  return rsp.Header.Get("Content-Type").find("json") != std::string::npos;
}

}  // namespace zelctl::platform::openapi
