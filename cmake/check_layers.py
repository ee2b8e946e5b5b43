#!/usr/bin/env python3
"""Checks the layers on what the compiler and the linker saw, not on the text.

  platform <- pkg <- internal <- cmd <- main.cpp

Reads the build's record of every file each object's compiler opened, as it
resolved them (`ninja -t deps`, or the .d files that other generators leave),
and the symbols each object refers to (what `nm -u` prints, read from the
objects' symbol tables while ninja prints), so that a relative include, a
call split over lines or made through a pointer is seen as the compiler saw
it. Fails, naming each file and what it did, when:
  - an object of a layer saw a header of a higher layer, through any chain
    of headers, or one from neither the source tree, the build tree nor the
    compiler's system directories;
  - production code saw testing/, test/ or bench/; a test beside the code
    (*_test.cpp) may see testing/, but not test/ or bench/;
  - production code outside platform/shutdown, the one owner of the
    process's signals and of the threads nobody waits for, refers to a
    function that sets a signal's action (sigaction, signal and its
    variants), changes the signal mask (sigprocmask, pthread_sigmask,
    sigsuspend, sighold, sigrelse), takes a pending signal (sigwait,
    sigwaitinfo, sigtimedwait, signalfd), sets a child's signal mask or
    actions (posix_spawnattr_setsigmask, posix_spawnattr_setsigdefault) or
    detaches a thread (std::thread::detach, pthread_detach,
    pthread_attr_setdetachstate, thrd_detach): WATCHED, but for the few
    ALLOWED by name;
  - a file ALLOWED a function that acts on one signal acts, in its text or
    the headers of the layers it saw, on a signal its allowance does not
    list, on a signal it does not name (a variable), or names the function
    outside such a call; a call that only reads (sigaction with a null
    action) may name any signal.
testing/, test/ and bench/ themselves may use anything.

It reads the built objects: CTest runs it after `cmake --build`, and it fails,
saying so, when an object is missing or older than a file it was built from,
or a source of the layers has no object.

  check_layers.py --source DIR --build DIR [--ninja PATH] [--nm PATH]
                  [--system-include DIR]...
is the CTest test "layering"; cmake/check_layers_test.py tests it.
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

LAYERS = ["platform", "pkg", "internal", "cmd", "main"]
TEST_CODE = ["testing", "test", "bench"]
OWNER = "platform/shutdown/"

# The functions only the owner calls: the symbol an object refers to, the
# name shown and what calling it does.
WATCHED = {
    "sigaction": ("sigaction", "sets a signal's action"),
    "signal": ("signal", "sets a signal's action"),
    "__sysv_signal": ("signal", "sets a signal's action"),
    "sysv_signal": ("sysv_signal", "sets a signal's action"),
    "bsd_signal": ("bsd_signal", "sets a signal's action"),
    "ssignal": ("ssignal", "sets a signal's action"),
    "sigset": ("sigset", "sets a signal's action"),
    "sigignore": ("sigignore", "sets a signal's action"),
    "sigprocmask": ("sigprocmask", "changes the signal mask"),
    "pthread_sigmask": ("pthread_sigmask", "changes the signal mask"),
    "sighold": ("sighold", "changes the signal mask"),
    "sigrelse": ("sigrelse", "changes the signal mask"),
    "pthread_detach": ("pthread_detach", "detaches a thread"),
    "_ZNSt6thread6detachEv": ("std::thread::detach", "detaches a thread"),
    "pthread_attr_setdetachstate": ("pthread_attr_setdetachstate", "detaches a thread"),
    "thrd_detach": ("thrd_detach", "detaches a thread"),
    "sigsuspend": ("sigsuspend", "changes the signal mask"),
    "sigwait": ("sigwait", "takes a pending signal"),
    "sigwaitinfo": ("sigwaitinfo", "takes a pending signal"),
    "sigtimedwait": ("sigtimedwait", "takes a pending signal"),
    "__sigtimedwait64": ("sigtimedwait", "takes a pending signal"),
    "signalfd": ("signalfd", "takes a pending signal"),
    "posix_spawnattr_setsigmask": ("posix_spawnattr_setsigmask", "sets a child's signal mask"),
    "posix_spawnattr_setsigdefault": ("posix_spawnattr_setsigdefault", "sets a child's signals' actions"),
}

# The watched functions whose first argument is the signal they act on, and
# those of them that only read when their second argument is null.
SIGNAL_FIRST = {"sigaction", "signal", "sysv_signal", "bsd_signal", "ssignal", "sigset",
                "sigignore", "sighold", "sigrelse"}
READS_WHEN_NULL = {"sigaction"}

# Production files outside the owner that may refer to a watched function:
# file -> {name shown: the signals it may act on}. A function of SIGNAL_FIRST
# is read in the file's text, and the headers of the layers it saw: each call
# names one of those signals as its first argument, or only reads, and the
# function is named nowhere but in such calls. An allowance that its file no
# longer uses fails the check, so that none outlives its reason.
ALLOWED = {
    # Handlers for signals that never end the process (SIGWINCH: the
    # terminal's size; SIGTSTP and SIGCONT: a stop and a continue) while a
    # program draws on the terminal.
    "platform/term/program.cpp": {"sigaction": ("SIGWINCH", "SIGTSTP", "SIGCONT")},
}


class Build:
    """What the build recorded: its objects (relative to the build
    directory), the files each one's compiler opened (the source first, as
    the compiler wrote them) and the objects not built or out of date."""

    def __init__(self):
        self.objects = []
        self.deps = {}
        self.unbuilt = []


class _Command:
    """A command that runs while this program goes on; output() waits for
    it. The output goes through a file: a pipe would hand ninja's megabytes
    over 64 KiB at a time."""

    def __init__(self, command, cwd=None):
        self.command = command
        self.out, self.err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, stdout=self.out, stderr=self.err, cwd=cwd)

    def output(self):
        with self.out, self.err:
            if self.process.wait() != 0:
                self.err.seek(0)
                raise RuntimeError(f"{' '.join(self.command[:4])} ... failed: "
                                   f"{self.err.read().decode(errors='replace').strip()}")
            self.out.seek(0)
            return self.out.read().decode(errors="surrogateescape")


def _run(command, cwd=None):
    return _Command(command, cwd).output()


def ninja_objects(build_dir, ninja):
    """The objects build.ninja makes."""
    objects = []
    for line in _run([ninja, "-C", build_dir, "-t", "targets", "all"]).splitlines():
        name, _, rule = line.rpartition(": ")
        if rule != "phony" and name.endswith((".o", ".obj")):
            objects.append(name)
    return sorted(objects)


def read_ninja_deps(build, recorded):
    """What `ninja -t deps` said of each of build.objects: a line per
    object, its files indented by four spaces, a blank line. The deps log
    may still hold objects the build no longer makes: only the manifest's
    count."""
    wanted = set(build.objects)
    for entry in recorded.split("\n\n"):
        lines = entry.strip("\n").split("\n    ")
        name, _, status = lines[0].rpartition(": #deps ")
        if name in wanted and status.endswith("(VALID)"):
            build.deps[name] = lines[1:]
    build.unbuilt = [o for o in build.objects if o not in build.deps]


def parse_depfile(text):
    """The prerequisites of a make-style dependency file as the compiler
    writes them (-MD): continued lines, escaped spaces, phony targets after
    the first rule."""
    first = text.replace("\\\r\n", " ").replace("\\\n", " ").split("\n", 1)[0]
    colon = first.find(": ")
    words, word, i = [], "", (colon if colon >= 0 else first.find(":")) + 1
    while i < len(first):
        c = first[i]
        if c == "\\" and first[i + 1:i + 2] in (" ", "#"):
            word, i = word + first[i + 1], i + 2
            continue
        if c == "$" and first[i + 1:i + 2] == "$":
            word, i = word + "$", i + 2
            continue
        if c in " \t":
            if word:
                words.append(word)
            word = ""
        else:
            word += c
        i += 1
    if word:
        words.append(word)
    return words


def depfile_objects(build_dir):
    """The objects that make-based generators leave a .d file beside."""
    objects = []
    for top, dirs, files in os.walk(build_dir):
        objects += [os.path.relpath(os.path.join(top, f[:-2]), build_dir)
                    for f in files if f.endswith((".o.d", ".obj.d"))]
    return sorted(objects)


def read_depfiles(build_dir, build):
    """The .d file beside each of build.objects; relative paths are taken
    from the build directory."""
    for obj in build.objects:
        path = os.path.join(build_dir, obj)
        if not os.path.exists(path):
            build.unbuilt.append(obj)
            continue
        with open(path + ".d", encoding="utf-8", errors="surrogateescape") as stream:
            build.deps[obj] = parse_depfile(stream.read())


class Places:
    """Where each file an object's compiler opened lies, by its real path: a
    layer, test code, the build's own files, the compiler's system
    directories, elsewhere in the source tree, or elsewhere."""

    def __init__(self, source_dir, build_dir, system_dirs):
        self.base = build_dir
        self.source = os.path.realpath(source_dir)
        self.build = os.path.realpath(build_dir)
        self.system_dirs = [os.path.realpath(d) for d in system_dirs]
        self.places = {}
        self.times = {}
        self.system = set()  # the files of the system directories: most of them

    def of(self, dep):
        """(kind, name shown): kind is a layer, a directory of TEST_CODE,
        "build", "system", "source" or "elsewhere"."""
        found = self.places.get(dep)
        if found is None:
            path = os.path.join(self.base, dep)
            # The compiler's own headers, named by their absolute paths, need
            # no resolving.
            if os.path.isabs(dep) and self._in_system(os.path.normpath(path)):
                found = ("system", path)
            else:
                found = self._place(os.path.realpath(path))
            self.places[dep] = found
            if found[0] == "system":
                self.system.add(dep)
        return found

    def mtime(self, dep):
        found = self.times.get(dep)
        if found is None:
            found = self.times[dep] = os.stat(os.path.join(self.base, dep)).st_mtime_ns
        return found

    def _place(self, real):
        # The build tree first: it may lie inside the source tree. Its
        # generated files belong to the directory that generates them.
        for root, rest in ((self.build, "build"), (self.source, "source")):
            if real.startswith(root + os.sep):
                rel = real[len(root) + 1:]
                if rel == "main.cpp" and rest == "source":
                    return "main", rel
                top = rel.split(os.sep, 1)[0]
                return (top if top in LAYERS or top in TEST_CODE else rest), rel
        return ("system" if self._in_system(real) else "elsewhere"), real

    def _in_system(self, path):
        return any(path.startswith(d + os.sep) for d in self.system_dirs)


def check_includes(places, obj, source, layer, deps):
    """What an object of a layer saw against the rules, one line each."""
    rank = LAYERS.index(layer)
    is_test = source.endswith("_test.cpp")
    built = os.stat(obj).st_mtime_ns
    above, test_code, elsewhere, newer = [], [], [], []
    for dep in deps:
        if dep in places.system:
            continue
        where, shown = places.of(dep)
        if where == "system":
            continue
        if where != "elsewhere" and places.mtime(dep) > built:
            newer.append(shown)
        if where in LAYERS:
            if LAYERS.index(where) > rank:
                above.append((shown, where))
        elif where in TEST_CODE:
            if not (is_test and where == "testing"):
                test_code.append(shown)
        elif where != "build":
            elsewhere.append(shown)
    found = []
    if newer:
        changed = "" if newer[0] == source else f"{newer[0]} "
        found.append(f"{source}: {changed}changed after its object was built; build first")
    # The compiler names the files in the order it opened them, so the first
    # one above the layer is the one included against it.
    if above:
        shown, where = above[0]
        more = f" (and {len(above) - 1} more files above {layer} through it)" if len(above) > 1 else ""
        found.append(f"{source}: {layer} includes {shown}, of the higher layer {where}{more}")
    if test_code:
        if is_test:
            found.append(f"{source}: a test beside the code includes {test_code[0]}; "
                         f"only testing/ is shared with tests")
        else:
            found.append(f"{source}: production code includes {test_code[0]}, which is test code")
    if elsewhere:
        found.append(f"{source}: includes {elsewhere[0]}, from neither the layers, the build "
                     f"nor the compiler's system directories")
    return found


def elf_undefined_symbols(path):
    """The undefined symbols of an ELF object, as `nm -u` names them, read
    from its symbol table; None when the file is no ELF object."""
    with open(path, "rb") as stream:
        head = stream.read(64)
        if len(head) < 52 or head[:4] != b"\x7fELF" or head[4] not in (1, 2) or head[5] not in (1, 2):
            return None
        wide, order = head[4] == 2, "<" if head[5] == 1 else ">"
        shoff, = struct.unpack_from(order + ("Q" if wide else "I"), head, 0x28 if wide else 0x20)
        shentsize, shnum = struct.unpack_from(order + "HH", head, 0x3A if wide else 0x2E)
        section = order + ("IIQQQQIIQQ" if wide else "IIIIIIIIII")

        def header(index):  # (type, offset, size, link)
            stream.seek(shoff + index * shentsize)
            fields = struct.unpack(section, stream.read(shentsize))
            return fields[1], fields[4], fields[5], fields[6]

        def contents(index):
            _, offset, size, _ = header(index)
            stream.seek(offset)
            return stream.read(size)

        if shnum == 0 and shoff:  # more sections than the header can count
            shnum = header(0)[2]
        stream.seek(shoff)
        table = stream.read(shentsize * shnum)
        symtab = next((i for i in reversed(range(shnum))  # mostly near the end
                       if struct.unpack_from(order + "I", table, i * shentsize + 4)[0] == 2), None)
        if symtab is None:
            return set()
        names = contents(header(symtab)[3])
        symbols = contents(symtab)
    entry = order + ("IBBHQQ" if wide else "IIIBBH")
    undefined = set()
    for fields in struct.iter_unpack(entry, symbols):
        name, shndx = fields[0], fields[3] if wide else fields[5]
        if shndx == 0 and name:
            undefined.add(names[name:names.index(b"\0", name)].decode(errors="surrogateescape"))
    return undefined


def watched_symbols(build_dir, nm, objects):
    """object -> the symbols of WATCHED it refers to. ELF objects are read
    here, which is many times quicker than an nm each; nm reads the others."""
    used, others = {}, []
    for obj in objects:
        undefined = elf_undefined_symbols(os.path.join(build_dir, obj))
        if undefined is None:
            others.append(obj)
        elif not undefined.isdisjoint(WATCHED):
            used[obj] = undefined.intersection(WATCHED)
    for line in (_run([nm, "-u", "-A", *others], cwd=build_dir) if others else "").splitlines():
        obj, _, rest = line.partition(": ")
        words = rest.split()
        if words and words[-1] in WATCHED:
            used.setdefault(obj, set()).add(words[-1])
    return used


def code_of(text):
    """C++ text without its comments and the contents of its literals, each
    run of white space one space: a call split over lines reads as one."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
            out.append(" ")
        elif c == '"' or (c == "'" and not (i and (text[i - 1].isalnum() or text[i - 1] == "_"))):
            i += 1
            while i < n and text[i] != c:
                i += 2 if text[i] == "\\" else 1
            out.append(c + c)
            i += 1
        else:
            out.append(c)
            i += 1
    return " ".join("".join(out).split())


def calls_of(code, name):
    """Each place code names the function name: its arguments, split at the
    top level, or None where it is named but not called (taken as a
    pointer, say). Members of the same name and `struct name` are not it."""
    for found in re.finditer(r"(?<![\w.])(?<!->)(?<!struct )(?<!struct ::)" + re.escape(name) + r"\b", code):
        at = found.end()
        if code.startswith(" (", at):
            at += 1
        if not code.startswith("(", at):
            yield None
            continue
        args, depth, start = [], 0, at + 1
        for i in range(at, len(code)):
            if code[i] in "([{":
                depth += 1
            elif code[i] in ")]}":
                depth -= 1
                if depth == 0:
                    args.append(code[start:i].strip())
                    break
            elif code[i] == "," and depth == 1:
                args.append(code[start:i].strip())
                start = i + 1
        else:
            yield None
            continue
        yield args


def check_signals(source, name, signals, texts):
    """What the allowed calls of a SIGNAL_FIRST function do beyond their
    allowance, one line each; texts: (file, its text), the source first."""
    what = next(w for n, w in WATCHED.values() if n == name)
    allowed = f"allowed only on {', '.join(signals)}" if signals else "allowed only to read"
    found = []
    for path, text in texts:
        where = "" if path == source else f"in {path}, "
        for args in calls_of(code_of(text), name):
            if args is None:
                found.append(f"{source}: {where}names {name} outside a call that names its "
                             f"signal ({what}); {allowed}")
                continue
            first = args[0]
            if name in READS_WHEN_NULL and len(args) > 1 and args[1] in ("nullptr", "NULL", "0"):
                continue
            if first in signals:
                continue
            if re.fullmatch(r"SIG[A-Z0-9]+", first):
                found.append(f"{source}: {where}calls {name} on {first} ({what}); {allowed}")
            else:
                found.append(f"{source}: {where}calls {name} on {first}, which names no signal "
                             f"({what}); {allowed}")
    return found


def layer_sources(source_dir):
    """Every .cpp of the layers, and main.cpp, relative to the tree. A
    testdata/ directory holds inputs of tests, such as a probe a test
    compiles itself, not code of the layer."""
    found = ["main.cpp"] if os.path.exists(os.path.join(source_dir, "main.cpp")) else []
    for layer in LAYERS[:-1]:
        for top, dirs, files in os.walk(os.path.join(source_dir, layer)):
            dirs[:] = [d for d in dirs if d != "testdata"]
            found += [os.path.relpath(os.path.join(top, f), source_dir) for f in files if f.endswith(".cpp")]
    return found


def check(source_dir, build_dir, nm="nm", ninja=None, system_dirs=(), allowed=None):
    """(findings, objects checked): a finding is "file: what it did". Reads
    the deps log with ninja, or else the .d files."""
    allowed = ALLOWED if allowed is None else allowed
    build = Build()
    build.objects = ninja_objects(build_dir, ninja) if ninja else depfile_objects(build_dir)
    recorded = _Command([ninja, "-C", build_dir, "-t", "deps"]) if ninja else None
    # The objects' symbols are read while ninja prints the dependencies:
    # these two take most of the time.
    built = [o for o in build.objects if os.path.exists(os.path.join(build_dir, o))]
    used = watched_symbols(build_dir, nm, built)
    if ninja:
        read_ninja_deps(build, recorded.output())
    else:
        read_depfiles(build_dir, build)

    places = Places(source_dir, build_dir, system_dirs)
    findings = set()
    if not build.objects:
        findings.add(f"{build_dir}: no objects; build first: cmake --build {build_dir}")
    elif build.unbuilt:
        shown = ", ".join(build.unbuilt[:3]) + (", ..." if len(build.unbuilt) > 3 else "")
        findings.add(f"{build_dir}: {len(build.unbuilt)} object(s) not built or out of date "
                     f"({shown}); build first: cmake --build {build_dir}")
    layered = []  # (object, source, layer); testing/, test/, bench/ may see anything
    for obj, deps in build.deps.items():
        kind, source = places.of(deps[0]) if deps else ("", "")
        if kind in LAYERS:
            layered.append((obj, source, kind))
            findings.update(check_includes(places, os.path.join(build_dir, obj), source, kind, deps))
    sources = {source for _, source, _ in layered}
    if build.objects:
        for source in layer_sources(source_dir):
            if source not in sources:
                findings.add(f"{source}: no object of it in {build_dir}; build first "
                             f"(cmake --build {build_dir}), or add it to its directory's CMakeLists.txt")
    uses = {}
    for obj, source, _ in layered:
        if source.endswith("_test.cpp") or source.startswith(OWNER):
            continue
        for symbol in used.get(obj, ()):
            uses.setdefault(source, set()).add(WATCHED[symbol])
    for source, named in uses.items():
        for name, what in named:
            if name not in allowed.get(source, ()):
                findings.add(f"{source}: refers to {name} ({what}), which only platform/shutdown does")
    for source, names in allowed.items():
        for name in set(names) - {name for name, _ in uses.get(source, ())}:
            if source in sources:
                findings.add(f"{source}: allowed {name} but no longer refers to it; "
                             f"take it off ALLOWED in cmake/check_layers.py")
    # The signals an allowed file acts on are read in its text and in the
    # headers of the layers its object saw.
    for obj, source, _ in layered:
        names = allowed.get(source, {})
        for name in SIGNAL_FIRST.intersection(names).intersection(n for n, _ in uses.get(source, ())):
            texts = []
            for dep in build.deps[obj]:
                where, shown = places.of(dep)
                if where in LAYERS:
                    with open(os.path.join(build_dir, dep), encoding="utf-8", errors="replace") as stream:
                        texts.append((shown, stream.read()))
            findings.update(check_signals(source, name, names[name] or (), texts))
    return sorted(findings), len(layered)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--build", required=True, help="the build tree, built")
    parser.add_argument("--ninja", help="read the deps log with this ninja (else the .d files)")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--system-include", action="append", default=[],
                        help="a directory the compiler takes system headers from")
    args = parser.parse_args(argv)
    try:
        findings, checked = check(args.source, args.build, nm=args.nm, ninja=args.ninja,
                                  system_dirs=args.system_include)
    except (OSError, RuntimeError) as error:
        print(f"layering: cannot read the build in {args.build}: {error}; build first: "
              f"cmake --build {args.build}", file=sys.stderr)
        return 2
    if findings:
        print(f"layering: {len(findings)} finding(s) against the layers "
              f"(platform <- pkg <- internal <- cmd <- main.cpp) or the owner of the "
              f"process's signals and threads (platform/shutdown):")
        for line in findings:
            print(f"  {line}")
        return 1
    print(f"layering: {checked} objects: every header they saw keeps to the layers, and only "
          f"platform/shutdown sets signals' actions, changes the signal mask, takes signals or "
          f"detaches threads")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
