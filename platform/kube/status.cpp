/*
 * Turns a failed HTTP response into an error whose text is the message to print and whose attached
 * StatusDetail keeps code, reason and message for later questions. ResponseError looks for a
 * Status object in a JSON body first; without one it derives reason and message from the status
 * code and method, then appends the request. ReasonOf and the Is... predicates read that detail
 * back, so the reason strings written here must stay equal to the ones compared there. No state is
 * kept between calls.
 */
#include "platform/kube/status.hpp"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "platform/http/http.hpp"
#include "platform/text/text.hpp"

namespace zelctl::platform::kube {

namespace {

// A body longer than this is cut before it becomes a message.
constexpr std::size_t kMaxTextBody = 2048;

// Parameters after ';' are dropped before the comparison, so "application/json; charset=utf-8"
// counts, and so does a suffix type such as "application/problem+json".
bool isJSON(std::string_view contentType) {
  std::string type = text::ToLower(contentType.substr(0, contentType.find(';')));
  type = std::string(text::TrimSpace(type));
  return type == "application/json" || (type.starts_with("application/") && type.ends_with("+json"));
}

// A text member of a Status object, "" when it is missing or not a text.
std::string textMember(const nlohmann::json& status, const char* key) {
  auto it = status.find(key);
  return it != status.end() && it->is_string() ? it->get<std::string>() : "";
}

// The Status object's code when it is an integer an int holds, else the
// response's own: a malformed answer must not end the program.
int codeMember(const nlohmann::json& status, int code) {
  auto it = status.find("code");
  if (it == status.end() || !it->is_number_integer()) return code;
  // Unsigned values are checked on their own: 18446744073709551615 read as int64_t would become
  // -1, which passes the range check further down.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? static_cast<int>(v) : code;
  }
  const auto v = it->get<std::int64_t>();
  return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max() ? static_cast<int>(v) : code;
}

struct Generic {
  std::string reason;
  std::string message;
};

// The reason and message for a status code without a Status object.
Generic generic(int code, std::string_view method, std::string_view serverMessage) {
  switch (code) {
    case 409:
      // The method is compared as written: "POST" gives AlreadyExists, while "PATCH" gives
      // Conflict.
      return {method == "POST" ? "AlreadyExists" : "Conflict", "the server reported a conflict"};
    case 404:
      return {"NotFound", "the server could not find the requested resource"};
    case 400:
      return {"BadRequest", "the server rejected our request for an unknown reason"};
    case 401:
      return {"Unauthorized", "the server has asked for the client to provide credentials"};
    case 403:
      return {"Forbidden", std::string(serverMessage)};
    case 405:
      return {"MethodNotAllowed", "the server does not allow this method on the requested resource"};
    case 406:
      return {"NotAcceptable", serverMessage.empty() || serverMessage == "unknown"
                                   ? "the server was unable to respond with a content type that the client supports"
                                   : std::string(serverMessage)};
    case 415:
      return {"UnsupportedMediaType", std::string(serverMessage)};
    case 422:
      return {"Invalid", "the server rejected our request due to an error in our request"};
    case 429:
      return {"TooManyRequests", "the server has received too many requests and has asked us to try again later"};
    case 503:
      return {"ServiceUnavailable", "the server is currently unable to handle the request"};
    case 504:
      return {"Timeout",
              "the server was unable to return a response in the time allotted, but may still be processing the "
              "request"};
    default:
      break;
  }
  // Reached by 500, 502 and the like; 503 and 504 have already returned from the switch.
  if (code >= 500) {
    return {"InternalError", fmt::format("an error on the server ({}) has prevented the request from succeeding",
                                         text::Quote(serverMessage))};
  }
  // The empty reason lets hasReason fall back on the status code.
  return {"", fmt::format("the server responded with the status code {} but did not return more information", code)};
}

}  // namespace

errors::Error ResponseError(int code, std::string_view method, std::string_view resource, std::string_view name,
                            std::string_view contentType, std::string_view body) {
  if (isJSON(contentType)) {
    std::string repaired;
    // The last argument turns exceptions off: broken JSON becomes a discarded value, which is not
    // an object, so the status code decides below.
    auto status = nlohmann::json::parse(text::ToValidUTF8(body, repaired), nullptr, false);
    // A missing "status" member reads as "" and still counts as a failure; an explicit "Success"
    // is passed over.
    if (status.is_object() && textMember(status, "kind") == "Status" && textMember(status, "status") != "Success") {
      StatusDetail detail;
      detail.code = codeMember(status, code);
      detail.reason = textMember(status, "reason");
      // An error line, not a document: a message of megabytes is cut.
      detail.message = http::QuotedBody(textMember(status, "message"));
      // Copied beforehand because detail, which owns the message, is moved away in the same call.
      std::string shown = detail.message;
      return errors::Error::WithDetail(std::move(shown), std::move(detail));
    }
  }
  // Stays "unknown" unless the body is plain text. For 406, generic treats that word like an empty
  // message and uses its own text.
  std::string serverMessage = "unknown";
  if (text::ToLower(contentType).starts_with("text/plain")) {
    // The cut comes before the trimming, so leading blanks count towards the limit.
    serverMessage = std::string(text::TrimSpace(body.substr(0, kMaxTextBody)));
  }
  Generic g = generic(code, method, serverMessage);
  std::string message = g.message;
  // An empty resource leaves the message bare, even when a name is given.
  if (!resource.empty()) {
    message += name.empty() ? fmt::format(" ({} {})", text::ToLower(method), resource)
                            : fmt::format(" ({} {} {})", text::ToLower(method), resource, name);
  }
  StatusDetail detail{code, g.reason, message};
  return errors::Error::WithDetail(message, std::move(detail));
}

// Also "" for an API error that came without a reason, such as a 418 with an empty body.
std::string ReasonOf(const errors::Error& err) {
  const auto* detail = err.As<StatusDetail>();
  return detail != nullptr ? detail->reason : "";
}

namespace {

// A reason, or a known status code when the server gave no reason.
bool hasReason(const errors::Error& err, std::string_view reason, int code) {
  const auto* detail = err.As<StatusDetail>();
  if (detail == nullptr) return false;
  // A reason that is present outranks the code: "Forbidden" with code 404 is not taken for
  // NotFound. A code of 0 switches the fallback off.
  return detail->reason == reason || (detail->reason.empty() && code != 0 && detail->code == code);
}

}  // namespace

// 409 stands for both AlreadyExists and Conflict, so the code cannot decide and the reason alone
// does.
bool IsAlreadyExists(const errors::Error& err) { return hasReason(err, "AlreadyExists", 0); }
bool IsNotFound(const errors::Error& err) { return hasReason(err, "NotFound", 404); }
bool IsForbidden(const errors::Error& err) { return hasReason(err, "Forbidden", 403); }
bool IsUnauthorized(const errors::Error& err) { return hasReason(err, "Unauthorized", 401); }

}  // namespace zelctl::platform::kube
