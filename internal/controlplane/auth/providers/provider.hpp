#pragma once

#include "platform/errors/errors.hpp"
#include "platform/http/http.hpp"

// The interface of the request authenticators: the API-key one
// (apitoken/), the service-account one (serviceaccounts/) and the selecting
// one (providers.hpp) that the control-plane manager holds.
namespace zelctl::controlplane::auth::providers {

class Provider : public platform::http::Doer {
 public:
  // Adds the credential to request without sending it.
  virtual platform::errors::Result<> AuthenticateRequest(platform::http::Request& request) = 0;
  // Adds the credential and sends the request (to whatever origin the
  // request names; the credential never follows a redirect elsewhere).
  platform::errors::Result<platform::http::Response> Do(const platform::http::Request& request) override = 0;
};

}  // namespace zelctl::controlplane::auth::providers
