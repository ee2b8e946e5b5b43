#pragma once

#include <any>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/flags.hpp"
#include "platform/errors/errors.hpp"

namespace zelctl::platform::cli {

// A help group: children naming ID are listed under Title in their parent's help.
struct Group {
  std::string ID;
  std::string Title;
};

class Command;

using RunFunc = std::function<errors::Result<void>(Command&, const std::vector<std::string>&)>;
using HelpFn = std::function<void(Command&, const std::vector<std::string>&)>;

struct ExecuteOutcome {
  Command* Selected = nullptr;  // the command that ran or failed; the root when none was found
  errors::Result<void> Status;
};

// One command of a tree. Create with std::make_shared and attach with
// AddCommand; a command is neither copied nor moved (its flag sets point back
// at it).
//
// Execution: the words select the command (names and aliases, flags may stand
// anywhere), its flags and all persistent flags of its ancestors are parsed,
// then the nearest PersistentPreRunE (the command's own or the closest
// ancestor's) runs, then PreRunE, then RunE. A command without RunE shows its
// help. The parser never prints an error line; the caller reports the error.
class Command {
 public:
  Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string Use;  // first word is the name: "connect [flags] name [...name]"
  std::vector<std::string> Aliases;
  std::string Short;
  std::string Long;
  std::string Example;
  std::string GroupID;
  bool Hidden = false;
  bool SilenceUsage = false;  // no usage text on stderr after a flag error (on the root: whole tree)

  RunFunc PersistentPreRunE;
  RunFunc PreRunE;
  RunFunc RunE;

  // ---- tree ----
  void AddCommand(std::shared_ptr<Command> child);
  void RemoveCommand(const Command* child);
  // Children sorted by name.
  std::vector<std::shared_ptr<Command>> Commands() const;
  Command* Parent() const { return parent_; }
  bool HasParent() const { return parent_ != nullptr; }
  Command* Root();
  void AddGroup(Group group);
  void AddGroup(std::string id, std::string title) { AddGroup(Group{std::move(id), std::move(title)}); }
  const std::vector<Group>& Groups() const { return groups_; }
  bool ContainsGroup(std::string_view id) const;

  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine() const;
  std::string NameAndAliases() const;
  bool HasAlias(std::string_view name) const;
  bool Runnable() const { return static_cast<bool>(RunE); }
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;

  // ---- flags ----
  // The command's own flags; Lookup and the Get... reads also see inherited
  // persistent flags.
  FlagSet& Flags() { return flags_; }
  // Flags that this command and every command below it accept.
  FlagSet& PersistentFlags() { return persistentFlags_; }
  // Own flags and own persistent flags (the help's "Flags:").
  std::vector<Flag*> LocalFlags() const;
  // Persistent flags of the ancestors not shadowed by own ones (the help's "Global Flags:").
  std::vector<Flag*> InheritedFlags() const;
  // Adds "-h, --help" unless the command already has a help flag.
  void InitDefaultHelpFlag();

  // ---- run context and streams (inherited from the nearest ancestor that has them) ----
  void SetContext(std::any ctx) { context_ = std::move(ctx); }
  const std::any& Context() const;
  template <typename T>
  const T* ContextAs() const {
    return std::any_cast<T>(&Context());
  }
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  void SetIn(std::istream* in) { in_ = in; }
  std::ostream& OutOrStdout() const;
  std::ostream& ErrOrStderr() const;
  std::istream& InOrStdin() const;

  // ---- help ----
  // The help function of the nearest command that has one, else the default
  // (Long or Short text, then the usage text, on the output stream).
  void SetHelpFunc(HelpFn fn) { helpFunc_ = std::move(fn); }
  HelpFn HelpFunc() const;
  errors::Result<void> Help();
  std::string HelpText();
  std::string UsageString();

  // ---- execution (call on the root) ----
  struct Found {
    Command* Cmd;
    std::vector<std::string> Args;  // the words left for that command's flags and arguments
  };
  errors::Result<Found> Find(const std::vector<std::string>& args);
  // Runs the command line (without the program name). Adds the generated
  // `help` and `completion` commands first when the root has children.
  ExecuteOutcome Execute(const std::vector<std::string>& args);
  ExecuteOutcome Execute(std::any ctx, const std::vector<std::string>& args, std::ostream& out,
                         std::ostream& err);

 private:
  Flag* findPersistent(std::string_view name, bool shorthand) const;
  Command* findNext(std::string_view word) const;
  errors::Result<void> execute(const std::vector<std::string>& args);
  void initDefaultHelpCmd();
  void initDefaultCompletionCmd();
  // The hidden `__complete` request: candidates for the last word, one a line, then ":<directive>".
  errors::Result<void> completeRequest(const std::vector<std::string>& words);
  std::size_t namePadding() const;

  Command* parent_ = nullptr;
  std::vector<std::shared_ptr<Command>> commands_;  // attach order
  std::vector<Group> groups_;
  FlagSet flags_;
  FlagSet persistentFlags_;
  std::any context_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::istream* in_ = nullptr;
  HelpFn helpFunc_;
  Command* helpCommand_ = nullptr;  // the generated `help`, listed although it is never "available"
  Flag* autoHelpFlag_ = nullptr;     // the generated "--help", listed after the command's own flags
};

// Scripts that make a shell complete the tree by calling the program back with
// the hidden `__complete` word (candidates one per line, then ":<directive>").
std::string BashCompletion(const std::string& program);
std::string ZshCompletion(const std::string& program);
std::string FishCompletion(const std::string& program);
std::string PowerShellCompletion(const std::string& program);

}  // namespace zelctl::platform::cli
