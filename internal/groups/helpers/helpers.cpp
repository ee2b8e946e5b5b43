/*
 * Works out which team will own a new resource, and runs a function as a spinner step.
 * DetermineCommandTargetOwningTeam asks nothing: it fetches the account if it has none and hands
 * it to getTeamIDFromSingleTeamUser. FetchOwningTeamByPrompt may ask: it creates a team, takes the
 * single one or opens the selector. Both paths build the same candidate list and read it through
 * the Manager, so apart from the offer to create a team, the number of distinct readable teams
 * decides, not the number listed. Nothing is kept between calls.
 */
#include "internal/groups/helpers/helpers.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "internal/groups/errs/errs.hpp"
#include "internal/tui/prompt/prompt.hpp"
#include "internal/tui/selector/selector.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace zelctl::helpers {

namespace errors = platform::errors;
using controlplane::Manager;
using controlplane::accounts::providers::TeamInformation;
using controlplane::accounts::providers::UserInformation;
using errors::Result;
using platform::context::Context;

namespace {

constexpr const char* kNewTeamRole = "RESOURCE_OWNER";
constexpr const char* kOwningTeamFlagHint = "use the --owning-team flag to specify the owning team";

errors::Error noClient() {
  return errors::New("could not initialize a client to use for the connection with Zelkor Control plane");
}

// A candidate team that could be read: the identifier it was asked for
// and the record that came back.
struct ReadableTeam {
  // Taken from the request and not from the record, whose own fields may be absent, so it can be
  // returned without a check.
  UUID id;
  TeamInformation record;
};

// Joins the two lists without removing duplicates, and an absent list counts as empty. A member of
// a who owns a and b gives a, a, b; readTeams drops the repeat.
std::vector<UUID> candidates(const UserInformation& user) {
  std::vector<UUID> out = user.MemberedTeams.value_or(std::vector<UUID>{});
  const std::vector<UUID> owned = user.OwnedTeams.value_or(std::vector<UUID>{});
  out.insert(out.end(), owned.begin(), owned.end());
  return out;
}

// The candidates that can be read, each once, in candidate order. A
// candidate that failed is asked again when it is listed again.
std::vector<ReadableTeam> readTeams(const Context& ctx, Manager& manager, const std::vector<UUID>& ids) {
  std::vector<ReadableTeam> teams;
  for (const UUID& id : ids) {
    // Compares with the teams already read, not with the ids already tried: a, a costs one
    // request, but x, x with x unreadable costs two.
    if (std::any_of(teams.begin(), teams.end(), [&id](const ReadableTeam& t) { return t.id == id; })) continue;
    auto team = manager.GetTeamByID(ctx, id);
    if (team) teams.push_back({id, std::move(*team)});
  }
  return teams;
}

// Lets the user choose among several teams by "<name> (<identifier>)".
Result<std::string> selectTeam(const Context& ctx, const std::vector<ReadableTeam>& teams, platform::term::Output out,
                               platform::term::Input in) {
  std::map<std::string, std::string> idByLabel;
  tui::selector::Props props;
  for (const ReadableTeam& team : teams) {
    if (!team.record.Name) {
      return errors::Unexpected(fmt::format("the team {} has no name to offer for selection, {}", team.id.String(),
                                            kOwningTeamFlagHint));
    }
    std::string label = fmt::format("{} ({})", *team.record.Name, team.id.String());
    // The selector answers with a label, and this map leads back from it to the identifier. Teams
    // that share a name still get distinct labels, because the identifier is part of the text and
    // readTeams lets each one through once. The label is copied here before the next line moves
    // it.
    idByLabel.emplace(label, team.id.String());
    props.Options.push_back(std::move(label));
  }
  const auto logger = platform::log::LoggerFromContext(ctx);
  logger->Info("Select your Zelkor team that will own the resource, press enter after.");
  auto chosen = tui::selector::New(ctx, props, std::move(out), std::move(in));
  if (!chosen) return std::unexpected(chosen.error());
  logger->Info("Selected", platform::log::String("team", *chosen));
  // The answer has to match a label letter for letter, since at throws std::out_of_range for an
  // unknown key.
  return idByLabel.at(*chosen);
}

}  // namespace

Result<std::string> DetermineCommandTargetOwningTeam(const Context& ctx, const std::shared_ptr<Manager>& manager,
                                                     const UserAccountResponse* account, const std::string& owner) {
  // Comes before any use of manager or account, so an explicit owner works even when both are
  // null.
  if (!owner.empty()) return owner;
  // Declared outside the if because account points into it for the rest of the function; inside
  // the block, that pointer would dangle.
  std::optional<UserAccountResponse> fetched;
  if (account == nullptr) {
    if (!manager) return errors::Unexpected(errors::Wrap("could not determine the current user", noClient()));
    auto got = manager->GetUserAccount(ctx);
    if (!got) return errors::Unexpected(errors::Wrap("could not determine the current user", got.error()));
    fetched = std::move(*got);
    account = &*fetched;
  }
  if (!account->User) return errors::Unexpected(errs::ErrCurrentUser);
  auto id = getTeamIDFromSingleTeamUser(ctx, manager, account);
  // Replaces whatever went wrong below, so a null manager with an account given also ends as
  // ErrOwningTeam.
  if (!id) return errors::Unexpected(errs::ErrOwningTeam);
  return id;
}

Result<std::string> getTeamIDFromSingleTeamUser(const Context& ctx, const std::shared_ptr<Manager>& manager,
                                                const UserAccountResponse* account) {
  if (account == nullptr || !account->User) return errors::Unexpected("invalid user");
  if (!manager) return errors::Unexpected(noClient());
  const std::vector<ReadableTeam> teams = readTeams(ctx, *manager, candidates(*account->User));
  // Counts after reading: a member of a who also owns an unreadable b has one team and succeeds,
  // while two readable teams are refused.
  if (teams.size() > 1) return errors::Unexpected("the user is part of multiple teams");
  if (teams.empty()) return errors::Unexpected("the user is not part of any teams");
  return teams.front().id.String();
}

Result<std::string> FetchOwningTeamByPrompt(const Context& ctx, const std::shared_ptr<Manager>& manager,
                                            platform::term::Output out, platform::term::Input in,
                                            const UserAccountResponse* account, tui::step::Props props) {
  if (account == nullptr || !account->User) return errors::Unexpected("could not determine the current user");
  if (!manager) return errors::Unexpected(noClient());
  const UserInformation& user = *account->User;
  const std::vector<UUID> ids = candidates(user);

  // Tests the listed ids, not the readable ones: a user whose teams merely failed to load is not
  // led to create another, but gets the error further down.
  if (ids.empty()) {
    // Asked before the prompt, so nobody types a name for nothing.
    if (!user.Id || user.Id->IsNil()) {
      return errors::Unexpected(errors::Errorf(errs::ErrCurrentUser,
                                               "the current user has no identifier to own a new team: {}",
                                               errs::ErrCurrentUser.Text()));
    }
    // out is not moved here because the spinner still draws on it; in is moved because nothing
    // reads keys after the prompt.
    auto name = tui::prompt::New(ctx,
                                 {"e.g.,: Platform Administrators", true,
                                  "You are not a member of any team in the Zelkor Control Plane. You can create one "
                                  "by typing a name below. (e.g., Platform Administrators)"},
                                 out, std::move(in));
    if (!name) return std::unexpected(name.error());
    auto created = CreateTeamWithSpinner(ctx, manager, std::move(out), *name, *user.Id, std::move(props));
    if (!created) return std::unexpected(created.error());
    return created->String();
  }

  const std::vector<ReadableTeam> teams = readTeams(ctx, *manager, ids);
  if (teams.empty()) {
    return errors::Unexpected(
        fmt::format("none of the user's teams could be read from the Zelkor Control Plane, {}", kOwningTeamFlagHint));
  }
  // The name is not looked at, so a nameless team is accepted here and refused only among several.
  if (teams.size() == 1) return teams.front().id.String();
  return selectTeam(ctx, teams, std::move(out), std::move(in));
}

Result<UUID> CreateTeamWithSpinner(const Context& ctx, const std::shared_ptr<Manager>& manager,
                                   platform::term::Output out, const std::string& teamName, const UUID& owner,
                                   tui::step::Props props) {
  // Checked before the step starts, so this failure draws nothing and the action can use manager
  // without a test of its own.
  if (!manager) return errors::Unexpected(noClient());
  // Written by the action, read once the step has ended with it.
  auto created = std::make_shared<std::optional<UUID>>();
  // The action can outlive this call when ctx is cancelled, so it captures copies and shares
  // created by pointer; a reference to a parameter would dangle.
  auto r = SpinnerFuncWrapper(
      ctx, "Creating a new team", std::move(out),
      [ctx, manager, teamName, owner, created]() -> Result<void> {
        auto team = manager->CreateTeam(ctx, teamName, kNewTeamRole, {owner});
        if (!team) return std::unexpected(team.error());
        // Turning a missing or nil id into a failure keeps the rule that a successful action has
        // filled created.
        if (!team->Id || team->Id->IsNil()) {
          return errors::Unexpected(
              fmt::format("team {} was created but the Zelkor Control Plane returned no identifier for it",
                          platform::text::Quote(teamName)));
        }
        *created = *team->Id;
        return {};
      },
      std::move(props));
  if (!r) return std::unexpected(r.error());
  // Holds a value because the step succeeded, so the action passed both checks and stored the id.
  // After a cancellation the line above has returned, so created is not read while the action may
  // still write it.
  return created->value();
}

Result<void> SpinnerFuncWrapper(const Context& ctx, std::string name, platform::term::Output out,
                                std::function<Result<void>()> fn, tui::step::Props props) {
  // Overwrites the name the caller left in props.
  props.Name = std::move(name);
  auto action = std::make_shared<tui::step::Action>();
  action->Func = std::move(fn);
  // Says no every time, so the step ends when fn returns and not through this question.
  action->IsCompleteFunc = [] { return false; };
  return tui::step::New(ctx, std::move(action), std::move(out), std::move(props));
}

}  // namespace zelctl::helpers
