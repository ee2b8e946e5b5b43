/*
 * Prepares and sends control-plane requests. Do and the request editor both go through
 * ForControlPlane, so hand-built requests and typed clients get the same header and answer limit;
 * MakeRequest builds a GET, lets the editors change it and ends in Do.
 */
#include "pkg/client/client.hpp"

#include "pkg/version/version.hpp"

namespace zelctl::client {

void ForControlPlane(platform::http::Request& req) {
  version::AddUserAgentRequestHeader(req);
  req.MaxBodyBytes = kMaxAnswerBytes;
}

RequestEditorFn ControlPlaneEditor() {
  return [](const platform::context::Context&, platform::http::Request& req) -> platform::errors::Result<> {
    ForControlPlane(req);
    return {};
  };
}

platform::errors::Result<platform::http::Response> Client::Do(const platform::http::Request& request) {
  // The caller's request is const and stays as it was; the changes go into this copy.
  platform::http::Request req = request;
  ForControlPlane(req);
  const auto& inner = Client ? Client : platform::http::DefaultClient();
  return inner->Do(req);
}

platform::errors::Result<platform::http::Response> Client::MakeRequest(const platform::context::Context& ctx,
                                                                       std::string body,
                                                                       const std::vector<RequestEditorFn>& editors) {
  auto req = platform::http::NewRequest(ctx, "GET", BaseURL, std::move(body));
  if (!req) return std::unexpected(req.error());
  req->Header.Set("Content-Type", "application/json");
  for (const RequestEditorFn& edit : editors) {
    // Editors run before Do, so one can replace the Content-Type but cannot raise the answer
    // limit.
    if (auto r = edit(ctx, *req); !r) return std::unexpected(r.error());
  }
  return Do(*req);
}

}  // namespace zelctl::client
