#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/http/http.hpp"
#include "platform/jsonfields/fields.hpp"
#include "platform/url/url.hpp"

// The runtime of the typed REST clients: one way to build, edit and send a
// request of a documented operation, and one way to read its answer. The
// typed clients (pkg/accounts/v1, pkg/serviceaccounts/v1) are thin rows over
// it.
namespace zelctl::platform::openapi {

// Sends a finished request: a plain HTTP client, an authenticator that adds
// a credential first, or a fake.
using HttpRequestDoer = http::Doer;

// Changes a request before it is sent; a failure stops it from being sent.
using RequestEditorFn = std::function<errors::Result<>(const context::Context& ctx, http::Request& req)>;

struct Client {
  std::string Server;  // the base address, ending in "/"
  std::shared_ptr<HttpRequestDoer> Client;
  std::vector<RequestEditorFn> RequestEditors;  // applied to every request, in order
};

// A client option may fail; the first failure ends construction.
using ClientOption = std::function<errors::Result<>(Client&)>;

// Sets the sender; an empty one leaves the plain HTTP client in place.
ClientOption WithHTTPClient(std::shared_ptr<HttpRequestDoer> doer);
// Appends an editor applied to every request.
ClientOption WithRequestEditorFn(RequestEditorFn fn);

// Applies the options in order over a client of server; then makes the
// server end in "/" and, when no sender was set, sends with a new plain HTTP
// client (no time-out, no credential).
errors::Result<Client> NewClient(std::string server, const std::vector<ClientOption>& options);

// A documented operation: its method and path, "{name}" marking each path
// parameter.
struct Route {
  std::string_view Method;
  std::string_view Path;
};

// One request of an operation.
struct Operation {
  openapi::Route Route;
  // The values of the path parameters in their order, in the simple style
  // (an identifier as its canonical text); they are escaped here.
  std::vector<std::string> PathParams{};
  // Set for operations with query parameters: each present parameter once,
  // in the form style. Absent optional ones are left out by the caller.
  std::optional<url::Values> Query{};
  // Set for operations with a body.
  std::optional<std::string> ContentType{};
  std::string Body{};
};

// The request of one call without its body.
inline Operation CallOf(Route route, std::vector<std::string> pathParams, std::optional<url::Values> query) {
  return Operation{route, std::move(pathParams), std::move(query)};
}

// A call with a JSON body: the record's JSON form sent as "application/json".
template <typename T>
Operation WithJSONBody(Operation op, const T& body) {
  op.ContentType = "application/json";
  op.Body = jsonfields::Marshal(body);
  return op;
}
template <typename T>
Operation WithJSONBody(Route route, std::vector<std::string> pathParams, const T& body) {
  return WithJSONBody(CallOf(route, std::move(pathParams), std::nullopt), body);
}

// A call with a body of the given content type, sent as it is.
inline Operation WithRawBody(Operation op, std::string_view contentType, std::string body) {
  op.ContentType = std::string(contentType);
  op.Body = std::move(body);
  return op;
}

// A boolean query value as the form style writes it.
inline std::string FormBool(bool v) { return v ? "true" : "false"; }

// The query of one optional parameter: nothing when it is absent.
inline url::Values OptionalQuery(std::string name, const std::optional<std::string>& value) {
  if (!value) return {};
  return {{std::move(name), {*value}}};
}

// The request of op for ctx: the operation's path, "." in front, resolved
// against server so that it lands below the server's own path ("/base/" and
// "/v1/teams" give "/base/v1/teams"); the query encoded with the names in
// sorted order; the body with its Content-Type. Fails when server is not an
// absolute http or https address.
errors::Result<http::Request> NewRequest(const context::Context& ctx, std::string_view server, const Operation& op);

// NewRequest, the client's editors and then extra in order (the first
// failure ends it and nothing is sent), then the client's sender; its
// response and error are returned as they are.
errors::Result<http::Response> Send(const Client& client, const context::Context& ctx, const Operation& op,
                                    const std::vector<RequestEditorFn>& extra);

// One call of a typed client: given the client made for it (or the error
// of making it), sends the request and parses the answer; the first failure
// is returned as it is.
template <typename ClientT, typename SendFn, typename ParseFn>
auto Exchange(errors::Result<ClientT> client, SendFn send, ParseFn parse)
    -> std::invoke_result_t<ParseFn, http::Response> {
  if (!client) return std::unexpected(client.error());
  auto sent = send(*client);
  if (!sent) return std::unexpected(sent.error());
  return parse(std::move(*sent));
}

// A status from 200 to 299.
inline bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// Escapes s as one path segment: letters, digits and "-._~$&+:=@" stay,
// every other byte becomes "%XX".
std::string PathEscape(std::string_view s);

// ---- answers ----

// What every parsed answer keeps: the raw body and the response.
struct ParsedResponse {
  std::string Body;
  http::Response HTTPResponse;

  // 0 without a response.
  int StatusCode() const { return HTTPResponse.StatusCode; }
  // "200 OK".
  const std::string& Status() const { return HTTPResponse.Status; }
};

// Whether the answer's Content-Type says JSON (contains "json").
bool HasJSONContent(const http::Response& rsp);

// A documented status and the field of the parsed answer its body fills.
template <typename R, typename T>
struct StatusField {
  int Code;
  std::optional<T> R::*Member;
};

template <typename R, typename T>
constexpr StatusField<R, T> On(int code, std::optional<T> R::*member) {
  return {code, member};
}

// Keeps the body and the response; when the content is JSON and the status
// is exactly one of the documented codes, decodes the body into that code's
// field (a decoding error is returned). Any other answer leaves every field
// empty.
template <typename R, typename... T>
errors::Result<R> ParseResponse(http::Response rsp, StatusField<R, T>... fields) {
  R out;
  out.Body = rsp.Body;
  out.HTTPResponse = std::move(rsp);
  if constexpr (sizeof...(fields) > 0) {
    const bool json = HasJSONContent(out.HTTPResponse);
    const int code = out.HTTPResponse.StatusCode;
    errors::Result<> decoded;
    auto decode = [&](const auto& field) {
      if (!json || field.Code != code) return true;
      using Member = typename std::remove_cvref_t<decltype(out.*field.Member)>::value_type;
      auto value = jsonfields::Unmarshal<Member>(out.Body);
      if (!value) {
        decoded = std::unexpected(value.error());
        return false;
      }
      out.*field.Member = std::move(*value);
      return true;
    };
    (void)(decode(fields) && ...);
    if (!decoded) return std::unexpected(decoded.error());
  }
  return out;
}

}  // namespace zelctl::platform::openapi
