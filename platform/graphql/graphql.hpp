#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/errors.hpp"
#include "platform/http/http.hpp"
#include "platform/jsonfields/fields.hpp"

// A GraphQL client: posts a document with its variables as JSON through a
// sender the caller supplies, and reads the answer's "data", "errors" and
// "extensions".
namespace zelctl::platform::graphql {

using Value = jsonfields::Value;

struct Request {
  std::string Query;      // the document
  Value Variables;        // null: left out
  std::string OpName;     // the operation to run
};

// One entry of an answer's "errors".
struct ErrorEntry {
  std::optional<std::string> Message;
  std::optional<std::vector<Value>> Path;  // field names and list indexes
};
ZEL_JSON_RECORD(ErrorEntry);

struct Response {
  Value Data;  // null when the answer has none
  std::vector<ErrorEntry> Errors;
  Value Extensions;
};

class Client {
 public:
  virtual ~Client() = default;
  // Fails with the sender's error, on a status other than 200
  //   returned error 500 Internal Server Error: <body>
  // on an answer that is not a JSON object of the expected shape, and when
  // the answer lists errors, whatever "data" holds:
  //   graphql: searchClusters.nodes[0] cannot query field "x"
  // one such line for each error.
  virtual errors::Result<Response> MakeRequest(const context::Context& ctx, const Request& req) = 0;
};

// The body sent for req: {"query":...,"variables":...,"operationName":...}.
std::string EncodeRequest(const Request& req);

// Reads a 200 answer's body (see Client::MakeRequest).
errors::Result<Response> DecodeResponse(std::string_view body);

// A client that POSTs to endpoint through doer, with the request's
// context and "Content-Type: application/json".
std::shared_ptr<Client> NewClient(std::string endpoint, std::shared_ptr<http::Doer> doer);

}  // namespace zelctl::platform::graphql
