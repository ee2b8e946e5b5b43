#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.hpp"

namespace zelctl::platform::cli {

// The value behind a flag. Other modules implement it for values with rules of
// their own (a text that remembers it was set, for instance).
class Value {
 public:
  virtual ~Value() = default;
  virtual std::string String() const = 0;
  // Takes one occurrence of the flag from the command line (or from code
  // "as if given"); the error text is the bare reason, the flag set adds
  // which argument and flag it was about.
  virtual errors::Result<void> Set(const std::string& text) = 0;
  // The type word shown in help: "string", "bool", "int", "stringSlice"...
  virtual std::string Type() const = 0;
};

struct Flag {
  std::string Name;
  std::string Shorthand;  // one letter or empty
  std::string Usage;
  std::shared_ptr<cli::Value> Value;
  std::string DefValue;     // the value's text when it was defined, shown as "(default ...)"
  std::string NoOptDefVal;  // the value taken when the flag is given without one ("true" for bools)
  bool Changed = false;     // set on the command line, or by FlagSet::Set
  bool Hidden = false;      // parsed, but not listed in help nor offered by completion
};

// An ordered set of flags with Go pflag syntax. Definitions bind the flag to
// storage the caller owns (the ...Var forms) or to storage the set owns (the
// forms returning a pointer); the default is written into the storage at once.
// Defining the same name or shorthand twice in one set is a programming error
// and throws std::logic_error.
class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Help and VisitAll list flags by name when true, in definition order when false.
  bool SortFlags = true;

  void StringVar(std::string* p, const std::string& name, const std::string& value, const std::string& usage);
  void StringVarP(std::string* p, const std::string& name, const std::string& shorthand,
                  const std::string& value, const std::string& usage);
  std::string* String(const std::string& name, const std::string& value, const std::string& usage);
  std::string* StringP(const std::string& name, const std::string& shorthand, const std::string& value,
                       const std::string& usage);

  void BoolVar(bool* p, const std::string& name, bool value, const std::string& usage);
  void BoolVarP(bool* p, const std::string& name, const std::string& shorthand, bool value,
                const std::string& usage);
  bool* Bool(const std::string& name, bool value, const std::string& usage);
  bool* BoolP(const std::string& name, const std::string& shorthand, bool value, const std::string& usage);

  void IntVar(int* p, const std::string& name, int value, const std::string& usage);
  void IntVarP(int* p, const std::string& name, const std::string& shorthand, int value,
               const std::string& usage);
  void Int64Var(std::int64_t* p, const std::string& name, std::int64_t value, const std::string& usage);
  void Int64VarP(std::int64_t* p, const std::string& name, const std::string& shorthand, std::int64_t value,
                 const std::string& usage);

  // Comma-separated values (CSV quoting honoured); the first use replaces the
  // default, later uses append, and "" gives an empty list.
  void StringSliceVar(std::vector<std::string>* p, const std::string& name,
                      const std::vector<std::string>& value, const std::string& usage);
  void StringSliceVarP(std::vector<std::string>* p, const std::string& name, const std::string& shorthand,
                       const std::vector<std::string>& value, const std::string& usage);
  std::vector<std::string>* StringSlice(const std::string& name, const std::vector<std::string>& value,
                                        const std::string& usage);

  // A flag over a value of the caller's kind. Returns the new flag (owned by the set).
  Flag* Var(std::shared_ptr<cli::Value> value, const std::string& name, const std::string& usage);
  Flag* VarP(std::shared_ptr<cli::Value> value, const std::string& name, const std::string& shorthand,
             const std::string& usage);

  // Finds a flag by name: this set first; for a command's Flags() set, then
  // the persistent flags of the command and of its ancestors (nearest first).
  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(std::string_view shorthand) const;

  errors::Result<void> MarkHidden(std::string_view name);

  // Sets a flag as if it had been given on the command line: the value's Set
  // runs and the flag counts as changed. A rejected value leaves the flag
  // unchanged and returns the same error text the command line would give.
  errors::Result<void> Set(std::string_view name, const std::string& value);
  bool Changed(std::string_view name) const;

  // The flags defined in this set (not inherited ones), sorted by name unless
  // SortFlags is false.
  void VisitAll(const std::function<void(Flag&)>& fn) const;
  std::vector<Flag*> All() const;
  bool HasFlags() const { return !flags_.empty(); }

  // Typed reads by name (inherited flags included); they fail when the flag
  // does not exist or holds another type.
  errors::Result<std::string> GetString(std::string_view name) const;
  errors::Result<bool> GetBool(std::string_view name) const;
  errors::Result<int> GetInt(std::string_view name) const;
  errors::Result<std::int64_t> GetInt64(std::string_view name) const;
  errors::Result<std::vector<std::string>> GetStringSlice(std::string_view name) const;

  // Parses flags out of args (Go pflag syntax, flags and arguments may be
  // interspersed, "--" ends the flags); the rest is available from Args().
  errors::Result<void> Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return args_; }

  // The help listing of the given flags: "  -n, --name string   usage (default "x")".
  static std::string FlagUsages(const std::vector<Flag*>& flags);

 private:
  friend class Command;
  Flag* add(std::shared_ptr<cli::Value> value, const std::string& name, const std::string& shorthand,
            const std::string& usage);
  errors::Result<void> setFlag(Flag& flag, const std::string& value);
  errors::Result<std::vector<std::string>::const_iterator> parseLong(
      const std::string& arg, std::vector<std::string>::const_iterator next,
      std::vector<std::string>::const_iterator end);
  errors::Result<std::vector<std::string>::const_iterator> parseShort(
      const std::string& arg, std::vector<std::string>::const_iterator next,
      std::vector<std::string>::const_iterator end);

  std::vector<std::unique_ptr<Flag>> flags_;  // definition order
  std::vector<std::string> args_;
  // Set by a command on its Flags() set: finds persistent flags it inherits.
  std::function<Flag*(std::string_view name, bool shorthand)> inherited_;
};

}  // namespace zelctl::platform::cli
