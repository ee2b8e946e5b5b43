/*
 * Implements a set of command line flags: defining them, parsing arguments into them, reading them
 * back by type and printing their help lines. Each defining method writes the default into its
 * storage and then calls add, which records the default's text and checks for clashes. Parse
 * separates flags from positional words; the long and short parsers find a flag in this set or
 * through the inherited_ hook and store its value through setFlag. The typed getters compare the
 * flag's type word before they read, so that word ties definition, reading and help together.
 */
#include "platform/cli/flags.hpp"

#include <algorithm>
#include <climits>
#include <limits>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/cli/text.hpp"

namespace zelctl::platform::cli {
namespace {

using detail::Quote;

// The built-in values keep a pointer to the storage they write; when the set
// owns the storage it lives in `own`.
template <typename T>
class Bound : public Value {
 public:
  // A null target selects the object's own storage. target_ may then point into this very object,
  // so a value has to stay at one address; the methods below create it with make_shared and never
  // copy it.
  explicit Bound(T* target) : target_(target ? target : &own_) {}
  T* target() const { return target_; }

 protected:
  // The braces give numbers and bools a defined zero value until a default is written.
  T own_{};
  T* target_;
};

class StringValue : public Bound<std::string> {
 public:
  using Bound::Bound;
  std::string String() const override { return *target_; }
  errors::Result<void> Set(const std::string& text) override {
    *target_ = text;
    return {};
  }
  std::string Type() const override { return "string"; }
};

class BoolValue : public Bound<bool> {
 public:
  using Bound::Bound;
  std::string String() const override { return *target_ ? "true" : "false"; }
  errors::Result<void> Set(const std::string& text) override {
    auto parsed = detail::ParseBool(text);
    // On a parse error the target keeps its previous value.
    if (!parsed) return errors::Unexpected(parsed.error());
    *target_ = *parsed;
    return {};
  }
  std::string Type() const override { return "bool"; }
};

// One template serves int and int64. The type word is passed in because the getters match on it
// and it cannot be derived from T here. `this->` is needed since the base class depends on T.
template <typename T>
class IntValue : public Bound<T> {
 public:
  IntValue(T* target, std::string type) : Bound<T>(target), type_(std::move(type)) {}
  std::string String() const override { return std::to_string(*this->target_); }
  errors::Result<void> Set(const std::string& text) override {
    // The limits of T go into the parser, so a number outside the range is to be refused there and
    // not cut off by the cast below.
    auto parsed = detail::ParseInt(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (!parsed) return errors::Unexpected(parsed.error());
    *this->target_ = static_cast<T>(*parsed);
    return {};
  }
  std::string Type() const override { return type_; }

 private:
  std::string type_;
};

// With the default `a`, a first use with `b,c` gives `b,c`, and a second with `d` gives `b,c,d`. A
// single use can thus carry several fields, separated as in a CSV line.
class StringSliceValue : public Bound<std::vector<std::string>> {
 public:
  using Bound::Bound;
  std::string String() const override { return "[" + detail::WriteCSV(*target_) + "]"; }
  errors::Result<void> Set(const std::string& text) override {
    auto fields = detail::ReadCSV(text);
    if (!fields) return errors::Unexpected(fields.error());
    // The first use replaces the default; later uses add to it.
    if (!changed_) {
      *target_ = std::move(*fields);
    } else {
      target_->insert(target_->end(), fields->begin(), fields->end());
    }
    // Set only after a successful parse, so a rejected value does not use up the one chance to
    // replace the default.
    changed_ = true;
    return {};
  }
  std::string Type() const override { return "stringSlice"; }

 private:
  // Kept apart from the flag's own Changed mark, which the value object cannot see.
  bool changed_ = false;
};

// The type word printed after the flag name in help.
std::string typeWord(const Flag& flag) {
  std::string type = flag.Value->Type();
  // An empty word means that help prints nothing after the name, as a bool needs no argument.
  if (type == "bool") return "";
  if (type == "float64") return "float";
  if (type == "int64") return "int";
  if (type == "uint64") return "uint";
  if (type == "stringSlice") return "strings";
  if (type == "intSlice") return "ints";
  return type;
}

// Decides from the default's recorded text whether help can leave out "(default ...)". The
// comparison depends on the type: `0` counts as zero for an int but is a real default for a
// string. Types not named here are tested against the usual empty spellings in the last line.
bool defaultIsZero(const Flag& flag) {
  std::string type = flag.Value->Type();
  const std::string& def = flag.DefValue;
  if (type == "bool") return def == "false";
  if (type == "string") return def.empty();
  if (type == "int" || type == "int64" || type == "uint" || type == "uint64" || type == "float64") {
    return def == "0";
  }
  if (type == "stringSlice" || type == "intSlice") return def == "[]";
  return def == "false" || def == "<nil>" || def.empty() || def == "0";
}

// Gives `-n, --name`, or just `--name` without a shorthand, for use in error messages.
std::string flagDisplayName(const Flag& flag) {
  return flag.Shorthand.empty() ? "--" + flag.Name : fmt::format("-{}, --{}", flag.Shorthand, flag.Name);
}

errors::Error accessError(std::string_view name) {
  return errors::New(fmt::format("flag accessed but not defined: {}", name));
}

}  // namespace

// The common end of all defining methods. A clash is a programming error and throws before
// anything is stored. Only this set's own flags are compared, so a flag may share its name with an
// inherited one; Lookup then finds the local flag first.
Flag* FlagSet::add(std::shared_ptr<cli::Value> value, const std::string& name, const std::string& shorthand,
                   const std::string& usage) {
  if (std::any_of(flags_.begin(), flags_.end(), [&](const auto& f) { return f->Name == name; })) {
    throw std::logic_error("flag redefined: " + name);
  }
  // The size counts bytes, so a single non-ASCII letter in UTF-8 is refused as well. The parser
  // depends on this, as it cuts shorthands one byte at a time.
  if (shorthand.size() > 1) {
    throw std::logic_error(fmt::format("{} shorthand is more than one ASCII character", Quote(shorthand)));
  }
  if (!shorthand.empty()) {
    for (const auto& f : flags_) {
      if (f->Shorthand == shorthand) {
        throw std::logic_error(fmt::format("unable to redefine {} shorthand: it's already used for {} flag",
                                           Quote(shorthand), Quote(f->Name)));
      }
    }
  }
  auto flag = std::make_unique<Flag>();
  flag->Name = name;
  flag->Shorthand = shorthand;
  flag->Usage = usage;
  // Takes a snapshot of the current value as the default text, which is why callers write the
  // default into the storage before they call add.
  flag->DefValue = value->String();
  flag->Value = std::move(value);
  flags_.push_back(std::move(flag));
  // The flag is allocated on its own, so this pointer stays valid when the vector grows.
  return flags_.back().get();
}

void FlagSet::StringVar(std::string* p, const std::string& name, const std::string& value,
                        const std::string& usage) {
  StringVarP(p, name, "", value, usage);
}
// The default is written to the caller's variable at once, so it is usable even without parsing.
// The pointer must not be null, and the variable must live as long as the flag can be set or read.
void FlagSet::StringVarP(std::string* p, const std::string& name, const std::string& shorthand,
                         const std::string& value, const std::string& usage) {
  *p = value;
  add(std::make_shared<StringValue>(p), name, shorthand, usage);
}
std::string* FlagSet::String(const std::string& name, const std::string& value, const std::string& usage) {
  return StringP(name, "", value, usage);
}
std::string* FlagSet::StringP(const std::string& name, const std::string& shorthand, const std::string& value,
                              const std::string& usage) {
  // The null target makes the value own its storage. The returned pointer is therefore good for as
  // long as the value object lives, which the stored flag keeps alive.
  auto v = std::make_shared<StringValue>(nullptr);
  *v->target() = value;
  add(v, name, shorthand, usage);
  return v->target();
}

void FlagSet::BoolVar(bool* p, const std::string& name, bool value, const std::string& usage) {
  BoolVarP(p, name, "", value, usage);
}
void FlagSet::BoolVarP(bool* p, const std::string& name, const std::string& shorthand, bool value,
                       const std::string& usage) {
  *p = value;
  // The "true" makes a bare `--name` enough and keeps the parser from taking the next word. To
  // switch the flag off, the value must be attached, as in `--name=false`; in `--name false` the
  // second word becomes positional.
  add(std::make_shared<BoolValue>(p), name, shorthand, usage)->NoOptDefVal = "true";
}
bool* FlagSet::Bool(const std::string& name, bool value, const std::string& usage) {
  return BoolP(name, "", value, usage);
}
bool* FlagSet::BoolP(const std::string& name, const std::string& shorthand, bool value,
                     const std::string& usage) {
  auto v = std::make_shared<BoolValue>(nullptr);
  *v->target() = value;
  add(v, name, shorthand, usage)->NoOptDefVal = "true";
  return v->target();
}

void FlagSet::IntVar(int* p, const std::string& name, int value, const std::string& usage) {
  IntVarP(p, name, "", value, usage);
}
void FlagSet::IntVarP(int* p, const std::string& name, const std::string& shorthand, int value,
                      const std::string& usage) {
  *p = value;
  add(std::make_shared<IntValue<int>>(p, "int"), name, shorthand, usage);
}
void FlagSet::Int64Var(std::int64_t* p, const std::string& name, std::int64_t value, const std::string& usage) {
  Int64VarP(p, name, "", value, usage);
}
void FlagSet::Int64VarP(std::int64_t* p, const std::string& name, const std::string& shorthand,
                        std::int64_t value, const std::string& usage) {
  *p = value;
  add(std::make_shared<IntValue<std::int64_t>>(p, "int64"), name, shorthand, usage);
}

void FlagSet::StringSliceVar(std::vector<std::string>* p, const std::string& name,
                             const std::vector<std::string>& value, const std::string& usage) {
  StringSliceVarP(p, name, "", value, usage);
}
void FlagSet::StringSliceVarP(std::vector<std::string>* p, const std::string& name, const std::string& shorthand,
                              const std::vector<std::string>& value, const std::string& usage) {
  *p = value;
  add(std::make_shared<StringSliceValue>(p), name, shorthand, usage);
}
std::vector<std::string>* FlagSet::StringSlice(const std::string& name, const std::vector<std::string>& value,
                                               const std::string& usage) {
  auto v = std::make_shared<StringSliceValue>(nullptr);
  *v->target() = value;
  add(v, name, "", usage);
  return v->target();
}

Flag* FlagSet::Var(std::shared_ptr<cli::Value> value, const std::string& name, const std::string& usage) {
  return VarP(std::move(value), name, "", usage);
}
// For value types defined elsewhere: whatever the object's String() returns at this moment is
// recorded as the default.
Flag* FlagSet::VarP(std::shared_ptr<cli::Value> value, const std::string& name, const std::string& shorthand,
                    const std::string& usage) {
  return add(std::move(value), name, shorthand, usage);
}

// Own flags win over inherited ones. The second argument of the hook tells whether the text is a
// shorthand; here it is a long name. Returns null if neither side knows it.
Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->Name == name) return f.get();
  }
  return inherited_ ? inherited_(name, false) : nullptr;
}

Flag* FlagSet::ShorthandLookup(std::string_view shorthand) const {
  // Flags without a shorthand store an empty string, so an empty query would otherwise match the
  // first of them.
  if (shorthand.empty()) return nullptr;
  for (const auto& f : flags_) {
    if (f->Shorthand == shorthand) return f.get();
  }
  return inherited_ ? inherited_(shorthand, true) : nullptr;
}

// The lookup also reaches inherited flags, and hiding one of those changes the shared flag object,
// not a local copy.
errors::Result<void> FlagSet::MarkHidden(std::string_view name) {
  Flag* flag = Lookup(name);
  if (!flag) return errors::Unexpected(fmt::format("flag {} does not exist", Quote(name)));
  flag->Hidden = true;
  return {};
}

// The one place where a value is stored. The error text names the flag in full and wraps the
// cause; Changed is set only after success, so a refused value does not count as given by the
// user.
errors::Result<void> FlagSet::setFlag(Flag& flag, const std::string& value) {
  if (auto set = flag.Value->Set(value); !set) {
    return errors::Unexpected(errors::Errorf(set.error(), "invalid argument {} for {} flag: {}", Quote(value),
                                             Quote(flagDisplayName(flag)), set.error().Text()));
  }
  flag.Changed = true;
  return {};
}

errors::Result<void> FlagSet::Set(std::string_view name, const std::string& value) {
  Flag* flag = Lookup(name);
  if (!flag) return errors::Unexpected(fmt::format("no such flag -{}", name));
  return setFlag(*flag, value);
}

bool FlagSet::Changed(std::string_view name) const {
  Flag* flag = Lookup(name);
  // An unknown name gives false, the same as a flag that was never set.
  return flag && flag->Changed;
}

std::vector<Flag*> FlagSet::All() const {
  std::vector<Flag*> out;
  for (const auto& f : flags_) out.push_back(f.get());
  // Without SortFlags the flags come in the order of their definition.
  if (SortFlags) std::stable_sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->Name < b->Name; });
  return out;
}

void FlagSet::VisitAll(const std::function<void(Flag&)>& fn) const {
  // The loop runs over a separate list of pointers, so a callback that adds a flag does not
  // disturb it; the new flag is just not visited.
  for (Flag* f : All()) fn(*f);
}

namespace {
// Shared front part of the getters: it finds the flag, compares the type word and only then calls
// the reader. The match is exact, so an "int" flag cannot be read with GetInt64, although the
// number would fit.
template <typename T>
errors::Result<T> typedRead(const FlagSet& set, std::string_view name, std::string_view type,
                            const std::function<errors::Result<T>(const Flag&)>& read) {
  Flag* flag = set.Lookup(name);
  if (!flag) return errors::Unexpected(accessError(name));
  if (flag->Value->Type() != type) {
    return errors::Unexpected(
        fmt::format("trying to get {} value of flag of type {}", type, flag->Value->Type()));
  }
  return read(*flag);
}

// Reads the number back from the value's text, so it works for a Value of any class that reports
// the matching type word.
template <typename T>
errors::Result<T> readInt(const Flag& f) {
  auto v = detail::ParseInt(f.Value->String(), std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  if (!v) return errors::Unexpected(v.error());
  return static_cast<T>(*v);
}
}  // namespace

errors::Result<std::string> FlagSet::GetString(std::string_view name) const {
  return typedRead<std::string>(*this, name, "string",
                                [](const Flag& f) -> errors::Result<std::string> { return f.Value->String(); });
}

errors::Result<bool> FlagSet::GetBool(std::string_view name) const {
  return typedRead<bool>(*this, name, "bool", [](const Flag& f) { return detail::ParseBool(f.Value->String()); });
}

errors::Result<int> FlagSet::GetInt(std::string_view name) const {
  return typedRead<int>(*this, name, "int", readInt<int>);
}

errors::Result<std::int64_t> FlagSet::GetInt64(std::string_view name) const {
  return typedRead<std::int64_t>(*this, name, "int64", readInt<std::int64_t>);
}

errors::Result<std::vector<std::string>> FlagSet::GetStringSlice(std::string_view name) const {
  return typedRead<std::vector<std::string>>(
      *this, name, "stringSlice", [](const Flag& f) -> errors::Result<std::vector<std::string>> {
        // The built-in class hands over a copy of its vector directly. Another class that reports
        // "stringSlice" goes through its text: `[a,b]` loses the brackets and `a,b` is read as
        // CSV.
        if (auto* slice = dynamic_cast<const StringSliceValue*>(f.Value.get())) return *slice->target();
        std::string text = f.Value->String();
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
        return detail::ReadCSV(text);
      });
}

// ---- parsing ----

using ArgIt = std::vector<std::string>::const_iterator;

// Handles one argument that starts with `--`. `next` points to the word behind it; the returned
// iterator points to the first word not yet used, which is one further on if the flag took that
// word as its value.
errors::Result<ArgIt> FlagSet::parseLong(const std::string& arg, ArgIt next, ArgIt end) {
  std::string name = arg.substr(2);
  // Rejects forms such as `---x` and `--=x`. A bare `--` does not get here, since Parse handles it
  // first.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return errors::Unexpected(fmt::format("bad flag syntax: {}", arg));
  }
  std::size_t eq = name.find('=');
  std::optional<std::string> inlineValue;
  if (eq != std::string::npos) {
    // Splits at the first `=` only, so `--set=a=b` gives the name `set` and the value `a=b`. With
    // `--name=` the value is present but empty; the optional keeps that apart from no value at
    // all.
    inlineValue = name.substr(eq + 1);
    name.resize(eq);
  }
  Flag* flag = Lookup(name);
  if (!flag) return errors::Unexpected(fmt::format("unknown flag: --{}", name));
  std::string value;
  if (inlineValue) {
    value = *inlineValue;
  } else if (!flag->NoOptDefVal.empty()) {
    // Comes before the next word is considered, so a flag with such a default never takes a
    // separate word as its value.
    value = flag->NoOptDefVal;
  } else if (next != end) {
    // The next word is taken as it is, even if it begins with a dash.
    value = *next++;
  } else {
    return errors::Unexpected(fmt::format("flag needs an argument: {}", arg));
  }
  if (auto set = setFlag(*flag, value); !set) return errors::Unexpected(set.error());
  return next;
}

// A run of shorthands such as "-abc", "-nvalue", "-n=value" or "-n value".
errors::Result<ArgIt> FlagSet::parseShort(const std::string& arg, ArgIt next, ArgIt end) {
  // Each round handles the first letter and leaves the rest for the next. If `v` is a bool and `n`
  // takes a value, `-vn5` sets `v` to true, goes on with `n5` and sets `n` to `5`.
  std::string shorthands = arg.substr(1);
  while (!shorthands.empty()) {
    std::string letter = shorthands.substr(0, 1);
    Flag* flag = ShorthandLookup(letter);
    if (!flag) {
      return errors::Unexpected(
          fmt::format("unknown shorthand flag: '{}' in -{}", letter == "'" ? "\\'" : letter, shorthands));
    }
    std::string value;
    std::string rest = shorthands.substr(1);
    // In `-n=5` everything after the sign is the value. At least one character must follow the `=`
    // for this branch to apply.
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = shorthands.substr(2);
      rest.clear();
    } else if (!flag->NoOptDefVal.empty()) {
      // rest is left alone here, so the letters behind this one are read as further flags. The
      // branches around it use up the whole run.
      value = flag->NoOptDefVal;
    } else if (shorthands.size() > 1) {
      value = rest;
      rest.clear();
    } else if (next != end) {
      // Reached only by the last letter of a run, when nothing is attached to it.
      value = *next++;
    } else {
      return errors::Unexpected(fmt::format("flag needs an argument: '{}' in -{}", letter, shorthands));
    }
    if (auto set = setFlag(*flag, value); !set) return errors::Unexpected(set.error());
    shorthands = rest;
  }
  return next;
}

// Starts a new list of positional words but does not reset flags, so values and Changed marks from
// an earlier call remain. On an error it stops at once; flags set before the bad word keep their
// new values.
errors::Result<void> FlagSet::Parse(const std::vector<std::string>& args) {
  args_.clear();
  for (auto it = args.begin(); it != args.end();) {
    const std::string& arg = *it++;
    // A single `-` and an empty word count as positional. Flags are still recognised after such
    // words, so the two kinds may be mixed.
    if (arg.size() < 2 || arg[0] != '-') {
      args_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // Everything after `--` is copied unread, dashes included; the `--` itself is dropped.
      args_.insert(args_.end(), it, args.end());
      break;
    }
    auto next = arg[1] == '-' ? parseLong(arg, it, args.end()) : parseShort(arg, it, args.end());
    if (!next) return errors::Unexpected(next.error());
    // Continues where the flag parser stopped, which skips a word already used as a value.
    it = *next;
  }
  return {};
}

// ---- help listing ----

std::string FlagSet::FlagUsages(const std::vector<Flag*>& flags) {
  // Works in two passes: the first builds the left columns and finds the widest one, the second
  // pads them, because the padding of the first line depends on all the others.
  std::vector<std::pair<std::string, std::string>> lines;  // left column, usage
  std::size_t width = 0;
  for (const Flag* flag : flags) {
    if (flag->Hidden) continue;
    // The six spaces take the room of `  -n, `, so long names line up whether or not there is a
    // shorthand.
    std::string left = flag->Shorthand.empty() ? fmt::format("      --{}", flag->Name)
                                               : fmt::format("  -{}, --{}", flag->Shorthand, flag->Name);
    std::string type = typeWord(*flag);
    if (!type.empty()) left += " " + type;
    const std::string& noOpt = flag->NoOptDefVal;
    // Shows in brackets the value used when none is given, as in `[=5]`. It is left out for a bool
    // with "true", where it goes without saying.
    if (!noOpt.empty()) {
      std::string valueType = flag->Value->Type();
      if (valueType == "string") {
        left += fmt::format("[=\"{}\"]", noOpt);
      } else if (valueType != "bool" || noOpt != "true") {
        left += fmt::format("[={}]", noOpt);
      }
    }
    width = std::max(width, left.size());
    std::string usage = flag->Usage;
    if (!defaultIsZero(*flag)) {
      usage += flag->Value->Type() == "string" ? fmt::format(" (default {})", Quote(flag->DefValue))
                                               : fmt::format(" (default {})", flag->DefValue);
    }
    lines.emplace_back(std::move(left), std::move(usage));
  }
  std::string out;
  for (auto& [left, usage] : lines) {
    // Continuation lines of a multi-line usage text line up under its first line.
    std::string indented;
    for (char c : usage) {
      indented += c;
      // The usage column starts at width + 3, so that many spaces follow each line break.
      if (c == '\n') indented += std::string(width + 3, ' ');
    }
    // With a width of 20 and a left part of 12 characters, 11 spaces follow and the usage starts
    // at column 23. The subtraction cannot wrap around, since width is the largest of these sizes.
    out += left + std::string(width - left.size() + 3, ' ') + indented + "\n";
  }
  return out;
}

}  // namespace zelctl::platform::cli
