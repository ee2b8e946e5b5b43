/*
 * Routes a list of words through a tree of commands, runs the chosen one and renders help text.
 * Execute adds the generated children, Find walks down by name or alias, and the private execute
 * parses the words left over and calls the hooks. Parents own their children, while each child
 * keeps a raw pointer back. Persistent flags, context, streams and the help function are all found
 * by climbing that pointer, so the nearest command that has one wins.
 */
#include "platform/cli/command.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>

#include <fmt/format.h>

#include "platform/cli/text.hpp"
#include "platform/cli/words.hpp"

namespace zelctl::platform::cli {
namespace {

// Least width of the name column: "sync" is padded to 11 characters, and one more space precedes
// its description.
constexpr std::size_t kMinNamePadding = 11;

// The cast matters because isspace is undefined for negative char values, which bytes of UTF-8
// text can be.
std::string trimRight(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

std::string rpad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// True for a visible command that has no run step and whose descendants all qualify too; one
// runnable or hidden descendant disqualifies it.
bool isAdditionalHelpTopic(const Command& c) {
  if (c.Runnable() || c.Hidden) return false;
  for (const auto& sub : c.Commands()) {
    if (!isAdditionalHelpTopic(*sub)) return false;
  }
  return true;
}

// Go's %#q of a list of words: [`a` `b`].
std::string backquotedList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    // A word containing a backquote or control character cannot stand between backquotes, so it
    // gets the quoted form. Testing c >= 0 keeps non-ASCII bytes, negative where char is signed,
    // from counting as control characters.
    bool plain = words[i].find('`') == std::string::npos &&
                 std::none_of(words[i].begin(), words[i].end(), [](char c) { return c >= 0 && c < 0x20; });
    out += plain ? "`" + words[i] + "`" : detail::Quote(words[i]);
  }
  return out + "]";
}

}  // namespace

Command::Command() {
  // The callback captures this and reads the parent chain when called, so flags resolve correctly
  // even if the command is attached to its parent later.
  flags_.inherited_ = [this](std::string_view name, bool shorthand) { return findPersistent(name, shorthand); };
}

// ---- tree ----

void Command::AddCommand(std::shared_ptr<Command> child) {
  child->parent_ = this;
  commands_.push_back(std::move(child));
}

void Command::RemoveCommand(const Command* child) {
  auto it = std::find_if(commands_.begin(), commands_.end(), [&](const auto& c) { return c.get() == child; });
  if (it == commands_.end()) return;
  // Cleared before the erase, which may destroy the child and leave this raw pointer dangling.
  if (helpCommand_ == child) helpCommand_ = nullptr;
  (*it)->parent_ = nullptr;
  commands_.erase(it);
}

std::vector<std::shared_ptr<Command>> Command::Commands() const {
  // Sorts a copy, because findNext depends on the attach order kept in commands_.
  auto sorted = commands_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a->Name() < b->Name(); });
  return sorted;
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return c;
}

void Command::AddGroup(Group group) { groups_.push_back(std::move(group)); }

bool Command::ContainsGroup(std::string_view id) const {
  return std::any_of(groups_.begin(), groups_.end(), [&](const Group& g) { return g.ID == id; });
}

std::string Command::Name() const { return Use.substr(0, Use.find(' ')); }

std::string Command::CommandPath() const {
  return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + Use : Use;
  std::vector<Flag*> all = LocalFlags();
  for (Flag* f : InheritedFlags()) all.push_back(f);
  bool anyVisible = std::any_of(all.begin(), all.end(), [](Flag* f) { return !f->Hidden; });
  // A Use text that places "[flags]" itself, as in "connect [flags] name", keeps its position;
  // otherwise the marker goes at the end.
  if (anyVisible && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string Command::NameAndAliases() const {
  std::string out = Name();
  for (const auto& alias : Aliases) out += ", " + alias;
  return out;
}

bool Command::HasAlias(std::string_view name) const {
  return std::find(Aliases.begin(), Aliases.end(), name) != Aliases.end();
}

bool Command::IsAvailableCommand() const {
  if (Hidden) return false;
  // The generated help does not count, so it cannot by itself make its parent show a command list.
  if (parent_ && parent_->helpCommand_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(commands_.begin(), commands_.end(), [](const auto& c) { return c->IsAvailableCommand(); });
}

std::size_t Command::namePadding() const {
  std::size_t width = kMinNamePadding;
  for (const auto& c : commands_) width = std::max(width, c->Name().size());
  return width;
}

// ---- flags ----

Flag* Command::findPersistent(std::string_view name, bool shorthand) const {
  // Starts at this command itself, so its own persistent flag hides an ancestor's of the same
  // name.
  for (const Command* c = this; c; c = c->parent_) {
    Flag* flag = shorthand ? c->persistentFlags_.ShorthandLookup(name) : c->persistentFlags_.Lookup(name);
    if (flag) return flag;
  }
  return nullptr;
}

std::vector<Flag*> Command::LocalFlags() const {
  std::vector<Flag*> out;
  for (const auto& f : flags_.flags_) {
    // The generated help flag is held back and appended below, which puts it last when SortFlags
    // is off.
    if (f.get() != autoHelpFlag_) out.push_back(f.get());
  }
  for (const auto& f : persistentFlags_.flags_) {
    bool shadowed = std::any_of(out.begin(), out.end(), [&](Flag* o) { return o->Name == f->Name; });
    if (!shadowed) out.push_back(f.get());
  }
  if (autoHelpFlag_) out.push_back(autoHelpFlag_);
  if (flags_.SortFlags) {
    std::stable_sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->Name < b->Name; });
  }
  return out;
}

std::vector<Flag*> Command::InheritedFlags() const {
  std::vector<Flag*> local = LocalFlags();
  std::vector<Flag*> out;
  auto known = [&](const std::string& name) {
    auto same = [&](Flag* f) { return f->Name == name; };
    return std::any_of(local.begin(), local.end(), same) || std::any_of(out.begin(), out.end(), same);
  };
  // Walks from the nearest ancestor outwards; known() then drops a farther flag whose name was
  // already taken.
  for (const Command* p = parent_; p; p = p->parent_) {
    for (const auto& f : p->persistentFlags_.flags_) {
      if (!known(f->Name)) out.push_back(f.get());
    }
  }
  std::stable_sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->Name < b->Name; });
  return out;
}

void Command::InitDefaultHelpFlag() {
  // Safe to repeat, which matters because Find and execute both call it on the same command.
  if (autoHelpFlag_ || flags_.Lookup("help")) return;
  std::string usage = "help for " + (Name().empty() ? std::string("this command") : Name());
  // When "h" is already taken, the generated flag gets only its long form.
  std::string shorthand = flags_.ShorthandLookup("h") ? "" : "h";
  flags_.BoolP("help", shorthand, false, usage);
  autoHelpFlag_ = flags_.flags_.back().get();
}

// ---- context and streams ----

const std::any& Command::Context() const {
  // Static so that the returned reference stays valid when no command in the chain has a context.
  static const std::any none;
  for (const Command* c = this; c; c = c->parent_) {
    if (c->context_.has_value()) return c->context_;
  }
  return none;
}

std::ostream& Command::OutOrStdout() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->out_) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::ErrOrStderr() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->err_) return *c->err_;
  }
  return std::cerr;
}

std::istream& Command::InOrStdin() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->in_) return *c->in_;
  }
  return std::cin;
}

// ---- help ----

HelpFn Command::HelpFunc() const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->helpFunc_) return c->helpFunc_;
  }
  return [](Command& c, const std::vector<std::string>&) { c.OutOrStdout() << c.HelpText() << std::flush; };
}

errors::Result<void> Command::Help() {
  HelpFunc()(*this, {});
  return {};
}

std::string Command::HelpText() {
  std::string text = trimRight(Long.empty() ? Short : Long);
  std::string out = text.empty() ? "" : text + "\n\n";
  // A command with neither a run step nor children is only a help topic and prints its text
  // without usage.
  if (Runnable() || !commands_.empty()) out += UsageString();
  return out;
}

std::string Command::UsageString() {
  std::string out = "Usage:";
  bool hasSubs = HasAvailableSubCommands();
  if (Runnable()) out += "\n  " + UseLine();
  if (hasSubs) out += "\n  " + CommandPath() + " [command]";
  if (!Aliases.empty()) out += "\n\nAliases:\n  " + NameAndAliases();
  if (!Example.empty()) out += "\n\nExamples:\n" + Example;
  if (hasSubs) {
    // Puts the generated help back into the listing, since IsAvailableCommand rejects it.
    auto listed = [&](const Command& c) { return c.IsAvailableCommand() || &c == helpCommand_; };
    std::size_t pad = namePadding();
    auto section = [&](const std::string& title, auto member) {
      // Lines are collected first so that a group without listed members leaves no bare title.
      std::string lines;
      for (const auto& c : Commands()) {
        if (listed(*c) && member(*c)) lines += "\n  " + rpad(c->Name(), pad) + " " + c->Short;
      }
      if (!lines.empty()) out += "\n\n" + title + lines;
    };
    if (groups_.empty()) {
      section("Available Commands:", [](const Command&) { return true; });
    } else {
      for (const auto& group : groups_) {
        section(group.Title, [&](const Command& c) { return c.GroupID == group.ID; });
      }
      // Catches children with an empty GroupID as well as those naming a group that was not added
      // here.
      section("Additional Commands:", [&](const Command& c) { return !ContainsGroup(c.GroupID); });
    }
  }
  auto flagSection = [&](const std::string& title, const std::vector<Flag*>& flags) {
    std::string listing = trimRight(FlagSet::FlagUsages(flags));
    if (!listing.empty()) out += "\n\n" + title + "\n" + listing;
  };
  flagSection("Flags:", LocalFlags());
  flagSection("Global Flags:", InheritedFlags());
  std::string topics;
  std::size_t pathWidth = kMinNamePadding;
  // Topics print their full path, so this column is measured on paths, not names, and over all
  // children.
  for (const auto& c : commands_) pathWidth = std::max(pathWidth, c->CommandPath().size());
  for (const auto& c : Commands()) {
    if (isAdditionalHelpTopic(*c)) topics += "\n  " + rpad(c->CommandPath(), pathWidth) + " " + c->Short;
  }
  if (!topics.empty()) out += "\n\nAdditional help topics:" + topics;
  if (hasSubs) {
    out += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.", CommandPath());
  }
  return out + "\n";
}

// ---- execution ----

Command* Command::findNext(std::string_view word) const {
  // Searches in attach order and takes the first match, so an earlier child's alias beats a later
  // child's name.
  for (const auto& c : commands_) {
    if (c->Name() == word || c->HasAlias(word)) return c.get();
  }
  return nullptr;
}

// Each round removes just the matched command word and leaves the flags in place for execute to
// parse. For {"--api-key", "k", "version"}, stripping flags leaves "version", the walk moves to
// that child, and {"--api-key", "k"} remains as its words.
errors::Result<Command::Found> Command::Find(const std::vector<std::string>& args) {
  Command* c = this;
  std::vector<std::string> rest = args;
  while (true) {
    // With its help flag known, "-h" before a command name is not taken for a flag value.
    c->InitDefaultHelpFlag();
    auto words = detail::StripFlags(rest, c->flags_);
    if (words.empty()) break;
    Command* next = c->findNext(words.front());
    if (!next) break;
    rest = detail::ArgsMinusFirst(rest, words.front(), c->flags_);
    c = next;
  }
  // Only the root refuses words it does not know; a group below it shows its help.
  if (!c->parent_ && !c->commands_.empty()) {
    auto words = detail::StripFlags(rest, c->flags_);
    if (!words.empty()) {
      return errors::Unexpected(
          fmt::format("unknown command {} for {}", detail::Quote(words.front()), detail::Quote(c->CommandPath())));
    }
  }
  return Found{c, rest};
}

errors::Result<void> Command::execute(const std::vector<std::string>& args) {
  InitDefaultHelpFlag();
  if (auto parsed = flags_.Parse(args); !parsed) {
    // Checks the selected command and the root only; a SilenceUsage set on a group in between has
    // no effect.
    if (!SilenceUsage && !Root()->SilenceUsage) ErrOrStderr() << UsageString() << "\n" << std::flush;
    return parsed;
  }
  // Decided before any hook, so asking for help never triggers a pre-run step.
  if (flags_.GetBool("help").value_or(false) || !Runnable()) {
    HelpFunc()(*this, args);
    return {};
  }
  const std::vector<std::string> positional = flags_.Args();
  // Only the nearest persistent pre-run step runs.
  for (Command* p = this; p; p = p->parent_) {
    if (p->PersistentPreRunE) {
      // The hook may belong to an ancestor, but it receives the selected command, so a context it
      // sets lands there and is seen by the later steps.
      if (auto r = p->PersistentPreRunE(*this, positional); !r) return r;
      break;
    }
  }
  if (PreRunE) {
    if (auto r = PreRunE(*this, positional); !r) return r;
  }
  return RunE(*this, positional);
}

void Command::initDefaultHelpCmd() {
  // Repeated Execute calls add help only once, and a child already answering to "help" takes
  // precedence.
  if (commands_.empty() || helpCommand_ || findNext("help")) return;
  auto help = std::make_shared<Command>();
  help->Use = "help [command]";
  help->Short = "Help about any command";
  help->Long = "Help provides help for any command in the application.\nSimply type " + Name() +
               " help [path to command] for full details.";
  help->RunE = [](Command& self, const std::vector<std::string>& args) -> errors::Result<void> {
    Command* root = self.Root();
    auto found = root->Find(args);
    if (!found) {
      // An unknown topic is reported here and still returns success, so the caller sees no error.
      self.ErrOrStderr() << "Unknown help topic " << backquotedList(args) << "\n";
      root->ErrOrStderr() << root->UsageString() << std::flush;
      return {};
    }
    found->Cmd->InitDefaultHelpFlag();
    return found->Cmd->Help();
  };
  // The raw pointer must be taken before the move below empties the shared_ptr.
  helpCommand_ = help.get();
  AddCommand(std::move(help));
}

ExecuteOutcome Command::Execute(const std::vector<std::string>& args) {
  initDefaultHelpCmd();
  initDefaultCompletionCmd();
  // Recognized only as the first word; completion requests bypass Find, flag parsing and the
  // hooks.
  if (!args.empty() && args.front() == "__complete") {
    return ExecuteOutcome{this, completeRequest(std::vector<std::string>(args.begin() + 1, args.end()))};
  }
  auto found = Find(args);
  if (!found) return ExecuteOutcome{this, errors::Unexpected(found.error())};
  return ExecuteOutcome{found->Cmd, found->Cmd->execute(found->Args)};
}

ExecuteOutcome Command::Execute(std::any ctx, const std::vector<std::string>& args, std::ostream& out,
                                std::ostream& err) {
  SetContext(std::move(ctx));
  // Only the addresses are stored and they remain set after the call, so both streams must outlive
  // any later output from this tree.
  SetOut(&out);
  SetErr(&err);
  return Execute(args);
}

}  // namespace zelctl::platform::cli
