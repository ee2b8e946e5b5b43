#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.hpp"

namespace zelctl::platform::kube {

// What the API server said about a failed request. Carried by the error
// built from its answer; the error's text is the message.
struct StatusDetail {
  int code = 0;
  std::string reason;  // "AlreadyExists", "Forbidden", "NotFound", ...
  std::string message;
};

// The error for a response outside 2xx. A Status object in a JSON body
// gives its reason and message; any other body is judged by the status
// code as the API's clients do (403 keeps a plain-text body as message; a
// body that is not plain text is never shown), and the request is named
// after the message: "(post namespaces)", "(get secrets.v1 x)".
//   method: "POST"; resource: "namespaces" or "deployments.apps"; name may be empty.
errors::Error ResponseError(int code, std::string_view method, std::string_view resource, std::string_view name,
                            std::string_view contentType, std::string_view body);

// The reason of an API error anywhere in err's chain, "" when it is not one.
std::string ReasonOf(const errors::Error& err);

bool IsAlreadyExists(const errors::Error& err);
bool IsNotFound(const errors::Error& err);
bool IsForbidden(const errors::Error& err);
bool IsUnauthorized(const errors::Error& err);

}  // namespace zelctl::platform::kube
