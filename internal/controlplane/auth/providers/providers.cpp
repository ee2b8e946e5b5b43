/*
 * Picks one authenticator by Kind on first use and passes requests on to it. New and
 * NewWithOptions only fill an Options record; AuthenticateRequest and Do both go through
 * getProvider, which builds the target while target_ is empty. A wrong or incomplete choice is
 * therefore reported by the first request, not at construction.
 */
#include "internal/controlplane/auth/providers/providers.hpp"

namespace zelctl::controlplane::auth::providers {

namespace errors = platform::errors;
namespace http = platform::http;
using errors::Result;
using errors::Unexpected;

const errors::Error& ErrNoMechanism() {
  static const errors::Error err = errors::New("no valid authentication mechanism was selected");
  return err;
}

// Missing options of the chosen kind count as empty ones, so that the
// chosen authenticator reports what is missing.
Result<> Client::getProvider() {
  if (target_) return {};
  switch (options_.Kind) {
    case kKindAPIToken:
      target_ = std::make_shared<apitoken::Client>(options_.APIAuthOpts.value_or(apitoken::Options{}));
      return {};
    case kKindServiceAccount: {
      serviceaccounts::Options o = options_.ServiceAccountAuthOpts.value_or(serviceaccounts::Options{});
      auto sa = serviceaccounts::Client::New(o.ClientID, o.PrivateKey, o.Server);
      // target_ stays empty on failure, so the next call builds again. The copy in o shares its
      // key reader with options_, so that attempt reads on from where this one stopped.
      if (!sa) return Unexpected(sa.error());
      target_ = *sa;
      return {};
    }
    default:
      return Unexpected(ErrNoMechanism());
  }
}

Result<> Client::AuthenticateRequest(http::Request& request) {
  if (auto r = getProvider(); !r) return Unexpected(r.error());
  return target_->AuthenticateRequest(request);
}

Result<http::Response> Client::Do(const http::Request& request) {
  if (auto r = getProvider(); !r) return Unexpected(r.error());
  return target_->Do(request);
}

std::shared_ptr<Client> New(int kind, std::string server, std::optional<apitoken::Options> apiAuthOpts,
                            std::optional<serviceaccounts::Options> serviceAccountAuthOpts) {
  // Must come before server is moved below. Absent account options are not created here;
  // getProvider substitutes empty ones.
  if (!server.empty() && serviceAccountAuthOpts) serviceAccountAuthOpts->Server = server;
  return std::make_shared<Client>(
      Options{kind, std::move(server), std::move(apiAuthOpts), std::move(serviceAccountAuthOpts)});
}

std::shared_ptr<Client> NewWithOptions(const std::vector<Option>& opts) {
  Options o;
  // In the second pass an option sees what later ones set in the first, so options must bear
  // running twice.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Option& opt : opts) opt(o);
  }
  return std::make_shared<Client>(std::move(o));
}

Option WithAPIToken(std::string key) {
  return [key = std::move(key)](Options& o) {
    if (!o.APIAuthOpts) o.APIAuthOpts.emplace();
    // Copied rather than moved out, because the second pass needs the key again.
    o.APIAuthOpts->APIToken = key;
    o.Kind = kKindAPIToken;
  };
}

Option WithServer(std::string server) {
  return [server = std::move(server)](Options& o) {
    // Kind is left alone, so creating these options does not select the service account.
    if (!o.ServiceAccountAuthOpts) o.ServiceAccountAuthOpts.emplace();
    o.ServiceAccountAuthOpts->Server = server;
    o.Server = server;
  };
}

}  // namespace zelctl::controlplane::auth::providers
