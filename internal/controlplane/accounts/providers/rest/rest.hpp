#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/controlplane/accounts/providers/providers.hpp"

// The accounts provider over the control plane's REST interface.
namespace zelctl::controlplane::accounts::providers::rest {

// Holds its options only: every operation builds a typed client, sends one
// request and drops both. Errors of the send (transport, authentication)
// and of decoding an answer are returned unannotated.
class Client : public Provider {
 public:
  explicit Client(Options options) : options_(std::move(options)) {}

  // Status 201 with the new team; any other 2xx fails with "nil response
  // body" (the team may exist all the same); other statuses with
  //   failed to create a new team in zelkor control plane: <body>
  platform::errors::Result<TeamInformation> CreateTeam(const platform::context::Context& ctx, const std::string& name,
                                                       const TeamRole& role,
                                                       const std::vector<UUID>& owners) override;
  // Lists every team and matches the name exactly (bytes and case); a
  // second match fails with ErrAmbiguousTeamName, none (or status 404) with
  // ErrNotFound; other failures read
  //   failed to fetch target team information from zelkor control plane: <body>
  platform::errors::Result<TeamInformation> GetTeam(const platform::context::Context& ctx,
                                                    const std::string& name) override;
  platform::errors::Result<TeamInformation> GetTeamByID(const platform::context::Context& ctx,
                                                        const UUID& id) override;
  // Other statuses than 2xx and 404 read
  //   failed to fetch target team information from zelkor control plane: [<body>]
  platform::errors::Result<UserAccountResponse> GetUserAccount(const platform::context::Context& ctx) override;
  // Any 2xx; otherwise "could not reach the Zelkor Control Plane".
  platform::errors::Result<> Ping(const platform::context::Context& ctx) override;

  const Options& options() const { return options_; }

 private:
  Options options_;
};

// A client for server with the options applied in order, then in order a
// second time. Never fails: a bad server shows at the first request.
std::shared_ptr<Client> NewWithOptions(std::string server, const std::vector<Option>& options);

}  // namespace zelctl::controlplane::accounts::providers::rest
