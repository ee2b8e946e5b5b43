/*
 * Lets shells complete this program's command lines. The four generators return a script per shell
 * with the program name filled in, and a "completion" command with one child per shell prints
 * them. When the user asks for completions, the script runs the program with `__complete`, the
 * words before the cursor and the unfinished word last. completeRequest resolves those words to a
 * command and replies with candidates, one per line, then a colon and a directive number. The
 * scripts read the last line as the directive, so the reply format and all four scripts have to
 * change together.
 */
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "platform/cli/command.hpp"
#include "platform/cli/words.hpp"

namespace zelctl::platform::cli {
namespace {

// What the shell should do besides offering the candidates (bit set).
constexpr int kDirectiveError = 1;     // offer nothing
// The scripts also act on bit 2 (no space after the word), though completeRequest sends only 0, 1
// or 4.
constexpr int kDirectiveNoFiles = 4;   // no file names when there is no candidate

// Shell function names allow only a few characters; the program name may hold others.
std::string identifier(const std::string& program) {
  // Each character that is not a letter or digit becomes an underscore, so `my-tool` gives
  // `my_tool`. The cast matters because isalnum is undefined for a negative char, which a
  // non-ASCII byte can be.
  std::string out;
  for (char c : program) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// Works on its own copy of the script text. For the program `my-tool`, `__@FN@_complete` turns
// into `__my_tool_complete`, while `@PROG@` keeps the real name `my-tool`, which the shell needs
// to recognise the command.
std::string fill(std::string script, const std::string& program) {
  auto replaceAll = [&](const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that happened to contain the
    // placeholder could not make the loop run forever.
    for (std::size_t at = script.find(from); at != std::string::npos; at = script.find(from, at + to.size())) {
      script.replace(at, from.size(), to);
    }
  };
  replaceAll("@FN@", identifier(program));
  replaceAll("@PROG@", program);
  return script;
}

// Builds one child of "completion". The generator is passed as a plain function pointer and
// captured by value, so the callback stays valid after this function returns.
std::shared_ptr<Command> shellCommand(const std::string& shell, std::string long_text,
                                      std::string (*script)(const std::string&)) {
  auto cmd = std::make_shared<Command>();
  cmd->Use = shell;
  cmd->Short = "Generate the autocompletion script for " + shell;
  cmd->Long = std::move(long_text);
  cmd->RunE = [script](Command& self, const std::vector<std::string>&) -> errors::Result<void> {
    // The root's name is read when the command runs, not when it is built. The script goes to the
    // command's own output stream, which is how a caller of Execute can capture it.
    self.OutOrStdout() << script(self.Root()->Name()) << std::flush;
    return {};
  };
  return cmd;
}

}  // namespace

// The script first rebuilds the words: `--log-level`, `=`, `debug`, `ins` are sent as
// `--log-level=debug` and `ins`. If the last reply line is not a colon and digits, it returns with
// no candidates and the `-o default` registration falls back to file names. With bit 4 set and
// nothing matching, `compopt +o default` switches that fallback off for this one completion.
// Candidates are filtered by prefix again in the shell.
std::string BashCompletion(const std::string& program) {
  return fill(R"SH(# bash completion for @PROG@
# The candidates come from the program itself: "@PROG@ __complete WORDS... CURRENT"
# prints one candidate per line and then ":DIRECTIVE" (1: offer nothing,
# 2: no space after the word, 4: no file names when there is no candidate).

__@FN@_complete() {
    local cur="${COMP_WORDS[COMP_CWORD]}"
    local -a words=()
    local i w
    # Readline splits "--flag=value" at "="; put such words back together.
    for ((i = 1; i < COMP_CWORD; i++)); do
        w="${COMP_WORDS[i]}"
        if [[ $w == "=" && ${#words[@]} -gt 0 && ${words[-1]} == -* ]]; then
            words[-1]+="="
            if ((i + 1 < COMP_CWORD)); then
                ((i++))
                words[-1]+="${COMP_WORDS[i]}"
            fi
        else
            words+=("$w")
        fi
    done
    COMPREPLY=()
    # A value after "--flag=" is left to the shell's own file name completion.
    if [[ $cur == "=" || (${#words[@]} -gt 0 && ${words[-1]} == -*=) ]]; then
        return 0
    fi

    local prog="${COMP_WORDS[0]}"
    [[ $prog == "~/"* ]] && prog="$HOME/${prog:2}"
    local out
    out=$("$prog" __complete "${words[@]}" "$cur" 2>/dev/null) || return 0
    local -a lines=()
    mapfile -t lines <<<"$out"
    local directive="${lines[-1]#:}"
    [[ ${lines[-1]} == :* && $directive =~ ^[0-9]+$ ]] || return 0
    unset 'lines[-1]'
    ((directive & 1)) && return 0
    ((directive & 2)) && compopt -o nospace 2>/dev/null

    local candidate
    for candidate in "${lines[@]}"; do
        [[ -n $candidate && $candidate == "$cur"* ]] && COMPREPLY+=("$candidate")
    done
    if ((${#COMPREPLY[@]} == 0 && (directive & 4))); then
        compopt +o default 2>/dev/null
    fi
    return 0
}

complete -o default -F __@FN@_complete @PROG@
)SH",
              program);
}

// The Q flags remove the user's quoting, so the program receives plain words, and the @ flags keep
// empty words as separate arguments. The closing test serves two ways of loading: autoloaded from
// fpath, the file's text is the body of the completion function, so it calls the function it has
// just defined; sourced directly, it registers that function with compdef.
std::string ZshCompletion(const std::string& program) {
  return fill(R"SH(#compdef @PROG@
# zsh completion for @PROG@
# The candidates come from the program itself: "@PROG@ __complete WORDS... CURRENT"
# prints one candidate per line and then ":DIRECTIVE" (1: offer nothing,
# 2: no space after the word, 4: no file names when there is no candidate).

_@FN@() {
  local prog=${(Q)words[1]}
  [[ $prog == '~/'* ]] && prog=$HOME/${prog#'~/'}
  local -a before
  before=("${(@Q)words[2,CURRENT-1]}")
  local cur=${(Q)PREFIX}
  local out
  out=$("$prog" __complete "${before[@]}" "$cur" 2>/dev/null) || return 1
  local -a lines
  lines=("${(@f)out}")
  local directive=${lines[-1]#:}
  [[ ${lines[-1]} == :* && $directive == <-> ]] || return 1
  lines=("${(@)lines[1,-2]}")
  (( directive & 1 )) && return 1
  if (( ${#lines} == 0 )); then
    (( directive & 4 )) && return 1
    _files
    return
  fi
  if (( directive & 2 )); then
    compadd -S '' -- "${lines[@]}"
  else
    compadd -- "${lines[@]}"
  fi
}

if [[ "${funcstack[1]}" == "_@FN@" ]]; then
  _@FN@ "$@"
else
  compdef _@FN@ @PROG@
fi
)SH",
              program);
}

// Two registrations share the work. The first offers candidates and, through `-f`, no files; the
// second brings files back when the reply is a lone directive with neither bit 1 nor bit 4 set,
// hence the mask 5. Each helper queries the program itself, so one key press can run it more than
// once. `complete -e` drops earlier rules first, so loading the script again does not add them
// twice. The raw string needs its SH delimiter: `1)"` in the math calls would end a plain one.
std::string FishCompletion(const std::string& program) {
  return fill(R"SH(# fish completion for @PROG@
# The candidates come from the program itself: "@PROG@ __complete WORDS... CURRENT"
# prints one candidate per line and then ":DIRECTIVE" (1: offer nothing,
# 2: no space after the word, 4: no file names when there is no candidate).

function __@FN@_query
    set -l tokens (commandline -opc)
    set -l cur (commandline -ct)
    set -l prog (string replace -r '^~/' "$HOME/" -- $tokens[1])
    set -e tokens[1]
    # "$cur" stays one (possibly empty) argument.
    $prog __complete $tokens "$cur" 2>/dev/null
end

function __@FN@_candidates
    set -l out (__@FN@_query)
    or return
    test (count $out) -gt 0; or return
    string match -qr '^:[0-9]+$' -- $out[-1]; or return
    set -l directive (string sub -s 2 -- $out[-1])
    set -e out[-1]
    test (math "bitand($directive, 1)") -eq 0; or return
    test (count $out) -gt 0; and printf '%s\n' $out
end

function __@FN@_wants_files
    set -l out (__@FN@_query)
    or return 1
    test (count $out) -gt 0; or return 1
    string match -qr '^:[0-9]+$' -- $out[-1]; or return 1
    set -l directive (string sub -s 2 -- $out[-1])
    test (count $out) -eq 1; and test (math "bitand($directive, 5)") -eq 0
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@FN@_candidates)'
complete -c @PROG@ -n '__@FN@_wants_files' -F
)SH",
              program);
}

// Words are taken from the parsed command line: an element that ends before the cursor counts as a
// finished word, while one that touches the cursor is the word being completed and arrives as
// `$wordToComplete`. SkipLast removes the directive line before the candidates are filtered. The
// prefix test is StartsWith, which respects case.
std::string PowerShellCompletion(const std::string& program) {
  return fill(R"SH(# PowerShell completion for @PROG@
# The candidates come from the program itself: "@PROG@ __complete WORDS... CURRENT"
# prints one candidate per line and then ":DIRECTIVE" (1: offer nothing,
# 2: no space after the word, 4: no file names when there is no candidate).

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $elements = @($commandAst.CommandElements)
    $program = $elements[0].Extent.Text
    $before = @($elements | Select-Object -Skip 1 |
        Where-Object { $_.Extent.EndOffset -lt $cursorPosition } |
        ForEach-Object { $_.Extent.Text })
    $current = $wordToComplete
    # Older PowerShell drops empty arguments to native programs.
    if ($current -eq '' -and $PSVersionTable.PSVersion -lt [version]'7.3') { $current = '""' }

    $out = @(& $program __complete @before $current 2>$null)
    if ($out.Count -eq 0) { return }
    if (-not ($out[-1] -match '^:(\d+)$')) { return }
    $directive = [int]$Matches[1]
    $candidates = @($out | Select-Object -SkipLast 1)
    if ($directive -band 1) { return }
    if ($candidates.Count -eq 0) {
        # An empty result keeps PowerShell from offering file names.
        if ($directive -band 4) { '' }
        return
    }
    foreach ($candidate in $candidates) {
        if ($candidate.StartsWith($wordToComplete)) {
            [System.Management.Automation.CompletionResult]::new($candidate, $candidate, 'ParameterValue', $candidate)
        }
    }
}
)SH",
              program);
}

// Adds "completion" to a command that has children, unless findNext already resolves that word. A
// program can therefore supply its own command, and a second call adds nothing.
void Command::initDefaultCompletionCmd() {
  if (commands_.empty() || findNext("completion")) return;
  // The help texts take the name from this command, whereas the scripts take it from the root, so
  // the two agree when this runs on the root.
  const std::string name = Name();
  auto completion = std::make_shared<Command>();
  // No RunE is set here: the command only groups its children and carries the general help text.
  completion->Use = "completion";
  completion->Short = "Generate the autocompletion script for the specified shell";
  completion->Long = fmt::format(
      "Generate the autocompletion script for {0} for the specified shell.\n"
      "The script asks {0} itself for the commands and flags it knows; each\n"
      "sub-command's help tells how to load it.\n",
      name);
  completion->AddCommand(shellCommand("bash",
                                      fmt::format("Generate the autocompletion script for the bash shell.\n\n"
                                                  "To load completions in your current shell session:\n\n"
                                                  "\tsource <({0} completion bash)\n\n"
                                                  "To load completions for every new session, execute once:\n\n"
                                                  "\t{0} completion bash > /etc/bash_completion.d/{0}\n\n"
                                                  "You will need to start a new shell for this setup to take effect.\n",
                                                  name),
                                      BashCompletion));
  // The text passes through fmt, where doubled braces stand for literal ones: `${{fpath[1]}}`
  // prints as `${fpath[1]}`, while `{0}` is the program name.
  completion->AddCommand(shellCommand("zsh",
                                      fmt::format("Generate the autocompletion script for the zsh shell.\n\n"
                                                  "Shell completion must be enabled in zsh; if it is not, run once:\n\n"
                                                  "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
                                                  "To load completions in your current shell session:\n\n"
                                                  "\tsource <({0} completion zsh)\n\n"
                                                  "To load completions for every new session, execute once:\n\n"
                                                  "\t{0} completion zsh > \"${{fpath[1]}}/_{0}\"\n\n"
                                                  "You will need to start a new shell for this setup to take effect.\n",
                                                  name),
                                      ZshCompletion));
  completion->AddCommand(shellCommand("fish",
                                      fmt::format("Generate the autocompletion script for the fish shell.\n\n"
                                                  "To load completions in your current shell session:\n\n"
                                                  "\t{0} completion fish | source\n\n"
                                                  "To load completions for every new session, execute once:\n\n"
                                                  "\t{0} completion fish > ~/.config/fish/completions/{0}.fish\n\n"
                                                  "You will need to start a new shell for this setup to take effect.\n",
                                                  name),
                                      FishCompletion));
  completion->AddCommand(shellCommand("powershell",
                                      fmt::format("Generate the autocompletion script for powershell.\n\n"
                                                  "To load completions in your current shell session:\n\n"
                                                  "\t{0} completion powershell | Out-String | Invoke-Expression\n\n"
                                                  "To load completions for every new session, add the output of the\n"
                                                  "above command to your powershell profile.\n",
                                                  name),
                                      PowerShellCompletion));
  AddCommand(std::move(completion));
}

// Answers one request from a script. The last word is the unfinished one and may be empty: `c`,
// `k`, `""` asks what can follow `c k`, while `c`, `k` asks for completions of `k` after `c`. With
// no words at all, the request is treated like a single empty word.
errors::Result<void> Command::completeRequest(const std::vector<std::string>& words) {
  std::vector<std::string> before = words;
  std::string current;
  if (!before.empty()) {
    current = before.back();
    before.pop_back();
  }
  std::ostream& out = OutOrStdout();
  auto found = Find(before);
  if (!found) {
    // An unresolvable path such as `foo ""` is still a successful reply, `:1`, because the script
    // can read a directive but would drop the output of a failed call.
    out << ":" << kDirectiveError << "\n" << std::flush;
    return {};
  }
  Command* cmd = found->Cmd;
  // The help flag has to exist before flags are listed or looked up below, so that `--help` and
  // `-h` are among the candidates.
  cmd->InitDefaultHelpFlag();
  const std::vector<std::string>& rest = found->Args;
  // After a bare `--` no word is a flag any more, so both the flag branch and the sub-command
  // candidates are skipped.
  bool flagsEnded = std::find(rest.begin(), rest.end(), "--") != rest.end();
  std::vector<std::string> candidates;
  // Both successful paths end here, which keeps the order the scripts rely on: candidates first,
  // the directive as the last line.
  auto finish = [&](int directive) -> errors::Result<void> {
    for (const auto& c : candidates) out << c << "\n";
    out << ":" << directive << "\n" << std::flush;
    return {};
  };

  if (!flagsEnded) {
    // A flag's value: the shell's default (file names) is the best guess.
    bool valueAfterEquals = current.starts_with("-") && current.find('=') != std::string::npos;
    // Looks at the word just before the cursor. In `connect --kubeconfig ""` that word still waits
    // for its value, so the reply is `:0` and the shell offers files.
    bool valueAfterFlag = !rest.empty() && rest.back().starts_with("-") && detail::TakesNextWord(rest.back(), cmd->Flags());
    if (valueAfterEquals || valueAfterFlag) return finish(0);
    if (current.starts_with("-")) {
      // The command's own flags come first and the inherited ones after them; the order of the
      // reply follows from this.
      std::vector<Flag*> flags = cmd->LocalFlags();
      for (Flag* f : cmd->InheritedFlags()) flags.push_back(f);
      for (Flag* f : flags) {
        if (f->Hidden) continue;
        // The prefix decides which spellings fit: `-` matches both `--name` and `-n`, `--` matches
        // long names only, and `-n` matches just the shorthand.
        if (("--" + f->Name).starts_with(current)) candidates.push_back("--" + f->Name);
        if (!f->Shorthand.empty() && ("-" + f->Shorthand).starts_with(current)) {
          candidates.push_back("-" + f->Shorthand);
        }
      }
      return finish(kDirectiveNoFiles);
    }
  }

  // `help` completes a command path; other commands complete their children
  // while no positional argument has been given.
  Command* target = cmd;
  // The help command is recognised by identity through its parent, not by its name. The root has
  // no parent, so that pointer is tested first.
  bool isHelp = cmd->parent_ && cmd->parent_->helpCommand_ == cmd;
  auto positional = detail::StripFlags(rest, cmd->Flags());
  if (isHelp) {
    target = cmd->Root();
    for (const auto& word : positional) {
      // Walks the path from the root. Once a word does not resolve, target stays null through the
      // remaining words and nothing is offered.
      target = target ? target->findNext(word) : nullptr;
    }
  } else if (!positional.empty() || flagsEnded) {
    target = nullptr;
  }
  // A runnable command may take file arguments, so the shell's files stay allowed; for help or a
  // pure group they would be noise.
  int directive = cmd->Runnable() && !isHelp ? 0 : kDirectiveNoFiles;
  if (target) {
    std::vector<std::shared_ptr<Command>> offered;
    for (const auto& sub : target->Commands()) {
      // The help command is admitted by identity, whatever IsAvailableCommand says about it.
      if (sub->IsAvailableCommand() || sub.get() == target->helpCommand_) offered.push_back(sub);
    }
    // Decided before the prefix filter: when children exist but none fits the typed word, the
    // reply is `:4` and no file names appear.
    if (!offered.empty()) directive = kDirectiveNoFiles;
    for (const auto& sub : offered) {
      if (sub->Name().starts_with(current)) candidates.push_back(sub->Name());
    }
    // Aliases only when no name fits, so that a typed alias still completes.
    if (candidates.empty()) {
      // For `comps` no command name fits but an alias does, so the reply is `comps` and `:4`. For
      // `c` the names already match and aliases stay out of the list.
      for (const auto& sub : offered) {
        for (const auto& alias : sub->Aliases) {
          if (alias.starts_with(current)) candidates.push_back(alias);
        }
      }
    }
  }
  return finish(directive);
}

}  // namespace zelctl::platform::cli
