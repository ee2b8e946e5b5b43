/*
 * Sends GraphQL requests over HTTP and turns the answers into a Response or one error. A request
 * passes through EncodeRequest to the sender, and the body of a 200 answer goes through
 * DecodeResponse. Failures of the sender, the status, the JSON and the server's own error list all
 * reach the caller as the error of the result.
 */
#include "platform/graphql/graphql.hpp"

namespace zelctl::platform::graphql {

using jsonfields::Optional;

ZEL_JSON_RECORD_FIELDS(ErrorEntry, Optional("message", &ErrorEntry::Message), Optional("path", &ErrorEntry::Path))

// The shape of an answer; "data" is kept as it is for the caller to read.
struct Envelope {
  std::optional<Value> Data;
  std::optional<std::vector<ErrorEntry>> Errors;
  std::optional<Value> Extensions;
};
ZEL_JSON_RECORD(Envelope);
ZEL_JSON_RECORD_FIELDS(Envelope, Optional("data", &Envelope::Data), Optional("errors", &Envelope::Errors),
                       Optional("extensions", &Envelope::Extensions))

namespace {

// "searchClusters.nodes[0]"
std::string pathText(const std::vector<Value>& path) {
  std::string out;
  for (const Value& step : path) {
    // An index attaches to the name before it without a dot, while later names bring their own:
    // "nodes", 0, "id" becomes "nodes[0].id".
    if (step.is_number_integer()) {
      out += "[" + jsonfields::Write(step) + "]";
    } else if (step.is_string()) {
      if (!out.empty()) out += '.';
      out += step.get<std::string>();
    } else {
      if (!out.empty()) out += '.';
      out += jsonfields::Write(step);
    }
  }
  return out;
}

errors::Error errorListError(const std::vector<ErrorEntry>& entries) {
  std::vector<errors::Error> each;
  for (const ErrorEntry& e : entries) {
    std::string text = "graphql: ";
    if (e.Path && !e.Path->empty()) text += pathText(*e.Path) + " ";
    // An entry without a message still counts as an error; an empty one yields just "graphql: ".
    text += e.Message.value_or("");
    each.push_back(errors::New(std::move(text)));
  }
  return errors::Join(each);
}

class HTTPClient : public Client {
 public:
  HTTPClient(std::string endpoint, std::shared_ptr<http::Doer> doer)
      : endpoint_(std::move(endpoint)), doer_(std::move(doer)) {}

  errors::Result<Response> MakeRequest(const context::Context& ctx, const Request& req) override {
    auto httpReq = http::NewRequest(ctx, "POST", endpoint_, EncodeRequest(req));
    if (!httpReq) return std::unexpected(httpReq.error());
    httpReq->Header.Set("Content-Type", "application/json");
    auto rsp = doer_->Do(*httpReq);
    if (!rsp) return std::unexpected(rsp.error());
    // Exactly 200 is accepted, so a 201 fails too, and its body is quoted in the error rather than
    // decoded.
    if (rsp->StatusCode != 200) {
      return errors::Unexpected(fmt::format("returned error {}: {}", rsp->Status, http::QuotedBody(rsp->Body)));
    }
    return DecodeResponse(rsp->Body);
  }

 private:
  std::string endpoint_;
  std::shared_ptr<http::Doer> doer_;
};

}  // namespace

std::string EncodeRequest(const Request& req) {
  Value body = Value::object();
  // The assignments below set the order of the keys in the text sent, so moving them changes the
  // body.
  body["query"] = req.Query;
  if (!req.Variables.is_null()) body["variables"] = req.Variables;
  body["operationName"] = req.OpName;
  return jsonfields::Write(body);
}

errors::Result<Response> DecodeResponse(std::string_view body) {
  auto envelope = jsonfields::Unmarshal<Envelope>(body);
  if (!envelope) return errors::Unexpected(errors::Wrap("failed to decode GraphQL response", envelope.error()));
  Response out;
  // A missing list becomes an empty one, so a Response that is returned successfully has no
  // entries in Errors.
  out.Errors = std::move(envelope->Errors).value_or(std::vector<ErrorEntry>{});
  // Errors fail the call whatever "data" holds.
  if (!out.Errors.empty()) return std::unexpected(errorListError(out.Errors));
  // A missing "data" becomes a null value and the call still succeeds; callers must check for null
  // before reading fields.
  out.Data = std::move(envelope->Data).value_or(Value());
  out.Extensions = std::move(envelope->Extensions).value_or(Value());
  return out;
}

std::shared_ptr<Client> NewClient(std::string endpoint, std::shared_ptr<http::Doer> doer) {
  return std::make_shared<HTTPClient>(std::move(endpoint), std::move(doer));
}

}  // namespace zelctl::platform::graphql
