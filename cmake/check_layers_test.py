#!/usr/bin/env python3
"""Tests cmake/check_layers.py on a small tree of its own, compiled here:
each way past the rules in a file of its own, and files that keep them.

  check_layers_test.py --cxx PATH [--ninja PATH] [--nm PATH]
is the CTest test "layering_check". Without ninja only the .d files are read.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

TOOLS = argparse.Namespace()

# path -> text. Every way past the rules is in a file of its own.
TREE = {
    "platform/base/base.hpp": "#pragma once\ninline int Base() { return 1; }\n",
    "platform/base/base.cpp": '#include "platform/base/base.hpp"\nint BaseTwice() { return 2 * Base(); }\n',
    # The owner: everything is allowed there, reading a disposition too.
    "platform/shutdown/shutdown.cpp": """#include <pthread.h>
#include <csignal>
#include <thread>
void Start() {
  struct sigaction old {};
  sigaction(SIGTERM, nullptr, &old);
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
  sigset_t set;
  sigfillset(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([] {}).detach();
  int sig;
  sigwait(&set, &sig);
}
""",
    # Allowed sigaction by name, on the signals of its allowance: calls split
    # over lines, reads of any signal, and other signals named only in a
    # comment or a string keep to it.
    "platform/term/program.cpp": """#include <csignal>
#include <cstdio>
void Watch(void (*on_resize)(int), int sig) {
  struct sigaction sa {};
  sa.sa_handler = on_resize;
  sigaction(SIGWINCH, &sa, nullptr);
  struct sigaction old {};
  ::sigaction(
      SIGTSTP,
      &sa, &old);
  ::sigaction(sig, nullptr, &old);  // sigaction(SIGINT, &sa, nullptr) is not ours
  /* ::sigaction(SIGCHLD, &sa, nullptr); */
  std::puts("sigaction(SIGINT, &sa, nullptr)");
}
""",
    # Allowed sigaction on the same signals, but act on others.
    "platform/term/interrupt.cpp": """#include <csignal>
void Interrupt() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGWINCH, &ignore, nullptr);
  ::sigaction
      (SIGINT,
       &ignore, nullptr);
}
""",
    "platform/term/child.hpp": """#pragma once
#include <csignal>
inline void Reap(const struct sigaction& sa) { ::sigaction(SIGCHLD, &sa, nullptr); }
""",
    "platform/term/child.cpp": """#include "platform/term/child.hpp"
void Children() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  Reap(sa);
}
""",
    "platform/term/variable.cpp": """#include <csignal>
void Any(int sig, const struct sigaction& sa) { sigaction(sig, &sa, nullptr); }
""",
    "platform/term/pointer.cpp": """#include <csignal>
int (*const set)(int, const struct sigaction*, struct sigaction*) = &::sigaction;
void Later(const struct sigaction& sa) { set(SIGWINCH, &sa, nullptr); }
""",
    # Allowed pthread_sigmask, which it uses, and sigprocmask, which it no
    # longer does.
    "platform/process/process.cpp": """#include <csignal>
void Feed() {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}
""",
    "platform/generated/generated.cpp": '#include "pkg/gen/value.inc"\nint Generated() { return kValue; }\n',
    "platform/e2e/e2e_test.cpp": '#include "test/e2e.hpp"\nint E2E() { return 3; }\n',
    "pkg/relative/relative.cpp": '#include "../../cmd/root.hpp"\nint Relative() { return Root(); }\n',
    "pkg/split/split.cpp": """#include <csignal>
void Quiet() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  ::sigaction(
      SIGTERM, &sa, nullptr);
}
""",
    "pkg/clean/clean.cpp": """#include "pkg/gen/value.inc"
#include "platform/base/base.hpp"
#include <vector>
int Clean() { return static_cast<int>(std::vector<int>(Base()).size()) + kValue; }
""",
    "pkg/clean/clean_test.cpp": '#include "testing/helper.hpp"\nint CleanTest() { return Helper(); }\n',
    "internal/unblock/unblock.cpp": """#include <csignal>
void Unblock() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
""",
    "internal/pointer/pointer.cpp": "#include <thread>\nvoid Leave(std::thread* t) { t->detach(); }\n",
    "internal/testing_use/testing_use.cpp": '#include "testing/helper.hpp"\nint TestingUse() { return Helper(); }\n',
    "internal/upward/upward_test.cpp": '#include "cmd/root.hpp"\nint UpwardTest() { return Root(); }\n',
    "cmd/root.hpp": "#pragma once\ninline int Root() { return 2; }\n",
    "cmd/attr/attr.cpp": """#include <pthread.h>
void Start(void* (*fn)(void*)) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  pthread_create(&t, &attr, fn, nullptr);
}
""",
    "cmd/sigchld/sigchld.cpp": "#include <csignal>\nvoid Reap() { std::signal(SIGCHLD, SIG_IGN); }\n",
    "cmd/outside/outside.cpp": '#include "../../../elsewhere/outside.hpp"\nint Outside() { return kOutside; }\n',
    "main.cpp": '#include "cmd/root.hpp"\n#include "platform/base/base.hpp"\nint main() { return Root() - 2 * Base(); }\n',
    "testing/helper.hpp": '#pragma once\n#include "platform/base/base.hpp"\ninline int Helper() { return Base(); }\n',
    "test/e2e.hpp": "#pragma once\n",
}
# The functions that change the mask or take the owner's signals, each
# called in a file of its own.
TAKES = {
    "sigwait": "int n;\n  sigwait(&s, &n);",
    "sigwaitinfo": "siginfo_t i;\n  sigwaitinfo(&s, &i);",
    "sigtimedwait": "siginfo_t i;\n  timespec t {};\n  sigtimedwait(&s, &i, &t);",
    "signalfd": "signalfd(-1, &s, SFD_CLOEXEC);",
    "sigsuspend": "sigsuspend(&s);",
    "posix_spawnattr_setsigmask": "posix_spawnattr_t a;\n  posix_spawnattr_setsigmask(&a, &s);",
    "posix_spawnattr_setsigdefault": "posix_spawnattr_t a;\n  posix_spawnattr_setsigdefault(&a, &s);",
}
TREE.update({f"internal/takes/{name}.cpp":
             "#include <spawn.h>\n#include <sys/signalfd.h>\n#include <csignal>\n#include <ctime>\n"
             f"void Take() {{\n  sigset_t s;\n  sigemptyset(&s);\n  {call}\n}}\n"
             for name, call in TAKES.items()})
OUTSIDE = {"elsewhere/outside.hpp": "#pragma once\nconstexpr int kOutside = 4;\n"}
GENERATED = {"pkg/gen/include/pkg/gen/value.inc": "constexpr int kValue = 5;\n"}
TERM_SIGNALS = {"sigaction": ("SIGWINCH", "SIGTSTP", "SIGCONT")}
ALLOWED = {
    "platform/term/program.cpp": TERM_SIGNALS,
    "platform/term/interrupt.cpp": TERM_SIGNALS,
    "platform/term/child.cpp": TERM_SIGNALS,
    "platform/term/variable.cpp": TERM_SIGNALS,
    "platform/term/pointer.cpp": TERM_SIGNALS,
    "platform/process/process.cpp": {"pthread_sigmask": None, "sigprocmask": None},
}

# file -> what the check says of it; every other file keeps the rules.
EXPECTED = {
    "pkg/relative/relative.cpp": "pkg includes cmd/root.hpp, of the higher layer cmd",
    "pkg/split/split.cpp": "refers to sigaction (sets a signal's action), which only platform/shutdown does",
    "internal/unblock/unblock.cpp": "refers to pthread_sigmask (changes the signal mask)",
    "internal/pointer/pointer.cpp": "refers to std::thread::detach (detaches a thread)",
    "cmd/attr/attr.cpp": "refers to pthread_attr_setdetachstate (detaches a thread)",
    "cmd/sigchld/sigchld.cpp": "refers to signal (sets a signal's action)",
    "internal/testing_use/testing_use.cpp": "production code includes testing/helper.hpp, which is test code",
    "platform/e2e/e2e_test.cpp": "a test beside the code includes test/e2e.hpp; only testing/ is shared",
    "internal/upward/upward_test.cpp": "internal includes cmd/root.hpp, of the higher layer cmd",
    "platform/generated/generated.cpp":
        "platform includes pkg/gen/include/pkg/gen/value.inc, of the higher layer pkg",
    "cmd/outside/outside.cpp": "outside.hpp, from neither the layers, the build nor the compiler's system",
    "platform/process/process.cpp": "allowed sigprocmask but no longer refers to it",
    "platform/term/interrupt.cpp":
        "calls sigaction on SIGINT (sets a signal's action); allowed only on SIGWINCH, SIGTSTP, SIGCONT",
    "platform/term/child.cpp": "in platform/term/child.hpp, calls sigaction on SIGCHLD",
    "platform/term/variable.cpp": "calls sigaction on sig, which names no signal",
    "platform/term/pointer.cpp": "names sigaction outside a call that names its signal",
}
EXPECTED.update({f"internal/takes/{name}.cpp": f"refers to {name} (" for name in TAKES})
PROBES = ["pkg/relative/relative.cpp", "pkg/split/split.cpp", "internal/unblock/unblock.cpp",
          "internal/pointer/pointer.cpp", "cmd/attr/attr.cpp", "cmd/sigchld/sigchld.cpp"]


def write(root, files):
    for path, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as stream:
            stream.write(text)


def system_dirs(cxx):
    """The directories the compiler takes <...> headers from."""
    said = subprocess.run([cxx, "-x", "c++", "-E", "-v", "-o", os.devnull, os.devnull],
                          capture_output=True, text=True, check=True).stderr.splitlines()
    start = said.index("#include <...> search starts here:")
    return [line.strip() for line in said[start + 1:said.index("End of search list.")]]


class Fixture:
    """The tree compiled once, by ninja as the build does, its .d files kept."""

    def __init__(self):
        self.temp = tempfile.TemporaryDirectory(prefix="layering-")
        top = self.temp.name
        self.source, self.build = os.path.join(top, "src"), os.path.join(top, "src", "build")
        write(self.source, TREE)
        write(top, OUTSIDE)
        write(self.build, GENERATED)
        flags = (f"-std=c++2b -pthread -I{self.source} "
                 f"-I{os.path.join(self.build, 'pkg/gen/include')}")
        sources = [p for p in TREE if p.endswith(".cpp")]
        rules = [f"rule cxx\n  command = {TOOLS.cxx} {flags} -MD -MF $out.d -c $in -o $out\n"
                 f"  depfile = $out.d\n  deps = gcc\n"]
        rules += [f"build objects/{p}.o: cxx {os.path.join(self.source, p)}\n" for p in sources]
        with open(os.path.join(self.build, "build.ninja"), "w") as stream:
            stream.write("".join(rules))
        if TOOLS.ninja:
            subprocess.run([TOOLS.ninja, "-C", self.build, "-d", "keepdepfile"],
                           check=True, stdout=subprocess.DEVNULL)
        else:
            for p in sources:
                obj = os.path.join(self.build, "objects", p + ".o")
                os.makedirs(os.path.dirname(obj), exist_ok=True)
                subprocess.run([TOOLS.cxx, *flags.split(), "-MD", "-MF", obj + ".d", "-c",
                                os.path.join(self.source, p), "-o", obj], check=True, cwd=self.build)
        self.system = system_dirs(TOOLS.cxx)

    def check(self, ninja):
        return check_layers.check(self.source, self.build, nm=TOOLS.nm, ninja=ninja,
                                  system_dirs=self.system, allowed=ALLOWED)


def by_file(findings):
    found = {}
    for line in findings:
        path, _, what = line.partition(": ")
        found.setdefault(path, []).append(what)
    return found


class CheckLayersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixture = Fixture()

    @classmethod
    def tearDownClass(cls):
        cls.fixture.temp.cleanup()

    def modes(self):
        return [TOOLS.ninja, None] if TOOLS.ninja else [None]

    def assertFindings(self, findings, expected):
        found = by_file(findings)
        self.assertEqual(sorted(found), sorted(expected), "\n".join(findings))
        for path, what in expected.items():
            self.assertEqual(len(found[path]), 1, found[path])
            self.assertIn(what, found[path][0])

    def test_names_each_file_against_the_rules_and_no_other(self):
        for ninja in self.modes():
            with self.subTest(ninja=ninja):
                findings, checked = self.fixture.check(ninja)
                self.assertFindings(findings, EXPECTED)
                self.assertEqual(checked, len([p for p in TREE if p.endswith(".cpp")]))

    def test_one_run_names_the_six_probes(self):
        args = ["--source", self.fixture.source, "--build", self.fixture.build, "--nm", TOOLS.nm]
        args += [f"--system-include={d}" for d in self.fixture.system]
        if TOOLS.ninja:
            args += ["--ninja", TOOLS.ninja]
        done = subprocess.run([sys.executable, check_layers.__file__, *args], capture_output=True, text=True)
        self.assertEqual(done.returncode, 1, done.stderr)
        for probe in PROBES:
            self.assertIn(f"\n  {probe}: ", done.stdout)

    def test_a_file_changed_after_the_build_fails(self):
        header = os.path.join(self.fixture.source, "platform/base/base.hpp")
        before = os.stat(header)
        os.utime(header, ns=(before.st_atime_ns, before.st_mtime_ns + 3600 * 10**9))
        try:
            for ninja in self.modes():
                with self.subTest(ninja=ninja):
                    found = by_file(self.fixture.check(ninja)[0])
                    for user in ["platform/base/base.cpp", "pkg/clean/clean.cpp", "pkg/clean/clean_test.cpp",
                                 "main.cpp"]:
                        self.assertIn("platform/base/base.hpp changed after its object was built; build first",
                                      found.get(user, []))
        finally:
            os.utime(header, ns=(before.st_atime_ns, before.st_mtime_ns))

    def test_a_missing_object_fails(self):
        obj = os.path.join(self.fixture.build, "objects/pkg/split/split.cpp.o")
        os.rename(obj, obj + ".away")
        try:
            for ninja in self.modes():
                with self.subTest(ninja=ninja):
                    findings, _ = self.fixture.check(ninja)
                    found = by_file(findings)
                    self.assertIn("1 object(s) not built or out of date (objects/pkg/split/split.cpp.o)",
                                  found[self.fixture.build][0])
                    self.assertIn("no object of it in", found["pkg/split/split.cpp"][0])
        finally:
            os.rename(obj + ".away", obj)

    def test_a_build_not_built_fails(self):
        with tempfile.TemporaryDirectory() as empty:
            shutil.copy(os.path.join(self.fixture.build, "build.ninja"), empty)
            for ninja in self.modes():
                with self.subTest(ninja=ninja):
                    findings, checked = check_layers.check(self.fixture.source, empty, nm=TOOLS.nm, ninja=ninja,
                                                           system_dirs=self.fixture.system, allowed=ALLOWED)
                    self.assertEqual(checked, 0)
                    self.assertIn("build first", findings[0])
                    self.assertTrue(findings[0].startswith(empty + ": "), findings)

    def test_reads_the_symbols_nm_reads(self):
        objects = [f"objects/{p}.o" for p in TREE if p.endswith(".cpp")]
        said = subprocess.run([TOOLS.nm, "-u", "-A", *objects], cwd=self.fixture.build,
                              capture_output=True, text=True, check=True).stdout
        undefined = {obj: set() for obj in objects}
        for line in said.splitlines():
            obj, _, rest = line.partition(": ")
            undefined[obj].add(rest.split()[-1])
        for obj in objects:
            self.assertEqual(check_layers.elf_undefined_symbols(os.path.join(self.fixture.build, obj)),
                             undefined[obj], obj)
        # And objects of another format go to nm, with the same result.
        elf = check_layers.elf_undefined_symbols
        check_layers.elf_undefined_symbols = lambda path: None
        try:
            self.assertFindings(self.fixture.check(None)[0], EXPECTED)
        finally:
            check_layers.elf_undefined_symbols = elf

    def test_depfile_syntax(self):
        text = ("objects/a\\ b.cpp.o: /src/a\\ b.cpp /src/x$$.hpp \\\n"
                "  /usr/include/c++/12/vector \\\n /src/y\\#.hpp\n/src/x$$.hpp:\n")
        self.assertEqual(check_layers.parse_depfile(text),
                         ["/src/a b.cpp", "/src/x$.hpp", "/usr/include/c++/12/vector", "/src/y#.hpp"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--ninja")
    parser.add_argument("--nm", default="nm")
    parser.parse_args(namespace=TOOLS)
    unittest.main(argv=[sys.argv[0]], verbosity=2)


if __name__ == "__main__":
    main()
