#!/usr/bin/env python3
"""What the build finds on this machine must come from the packages scripts/install-deps installs.

A fresh Debian 12 has only what install-deps names and what those packages depend on. A pkg-config
module, a CMake package or a library that the build found here but that no such package ships
(it came with something else installed on this machine) breaks the two commands on a fresh
machine. For each one, dpkg says which package owns the file the build used.

Checked twice: the test build (everything, tests included) against every package install-deps
names, and a build for packaging (no tests) against its "build" packages only, which must not
pull in the test stack.

usage: deps_test.py SOURCE_DIR TEST_BUILD_DIR
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

source, test_build = sys.argv[1], sys.argv[2]
install_deps = os.path.join(source, "scripts", "install-deps")
problems = []


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, **kw)


def listed(*groups):
    r = run(install_deps, "--list", *groups)
    if r.returncode != 0:
        sys.exit("install-deps --list %s failed (%d): %s" % (" ".join(groups), r.returncode, r.stderr))
    return [p for p in r.stdout.split() if p]


# Installed packages with what they depend on and what they provide.
installed, provides = {}, {}
for line in run("dpkg-query", "-W", "-f=${Package}\t${db:Status-Abbrev}\t${Depends}, ${Pre-Depends}\t${Provides}\n").stdout.splitlines():
    name, status, depends, provided = (line.split("\t") + ["", "", ""])[:4]
    if not status.startswith("ii"):
        continue
    installed[name] = depends
    for p in provided.split(","):
        p = p.strip().split(" ")[0]
        if p:
            provides.setdefault(p, []).append(name)


def closure(roots):
    """The packages apt installs for `roots`: each one's dependencies, the installed alternative."""
    seen, todo = set(), list(roots)
    while todo:
        name = todo.pop()
        if name in seen or name not in installed:
            continue
        seen.add(name)
        for group in installed[name].split(","):
            for alternative in group.split("|"):
                dep = alternative.strip().split(" ")[0].split(":")[0]
                if not dep:
                    continue
                if dep in installed:
                    todo.append(dep)
                    break
                if dep in provides:
                    todo.extend(provides[dep])
                    break
    return seen


def owners(path):
    """Packages that own `path` (also as the /usr-merged or resolved path)."""
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        if p.startswith("/usr/lib/") or p.startswith("/usr/bin/"):
            candidates.append(p[4:])
    for p in candidates:
        r = run("dpkg", "-S", p)
        if r.returncode == 0:
            found = set()
            for line in r.stdout.splitlines():
                if line.startswith("diversion by"):
                    continue
                for pkg in line.split(": ", 1)[0].split(", "):
                    found.add(pkg.split(":")[0])
            if found:
                return found
    return set()


def requirements(cache_file):
    """(what, file) for each pkg-config module, CMake package and library the build used."""
    entries = {}
    with open(cache_file, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"^([^#/][^:=]*):([A-Z]+)=(.*)$", line.rstrip("\n"))
            if m:
                entries[m.group(1)] = (m.group(2), m.group(3))
    found = []
    for key, (kind, value) in entries.items():
        if key.startswith("__pkg_config_arguments_"):
            args = value.split(";")
            if "REQUIRED" not in args:
                continue
            for module in args:
                if module in ("REQUIRED", "QUIET", "IMPORTED_TARGET", "GLOBAL", "NO_CMAKE_PATH",
                              "NO_CMAKE_ENVIRONMENT_PATH", ""):
                    continue
                module = re.split(r"[<>=]", module)[0].strip()
                r = run("pkg-config", "--path", module)
                path = r.stdout.strip()
                if r.returncode != 0 or not path:
                    problems.append("pkg-config module %s is not found here at all" % module)
                    continue
                found.append(("pkg-config module " + module, path))
        elif key.endswith("_DIR") and kind == "PATH" and os.path.isdir(value):
            configs = glob.glob(os.path.join(value, "*Config.cmake")) + glob.glob(os.path.join(value, "*-config.cmake"))
            if configs:
                found.append(("CMake package " + key[:-4], sorted(configs)[0]))
        elif kind == "FILEPATH" and os.path.isfile(value) and (
                key in required_libraries or any(key.startswith(p) for p in required_prefixes)):
            found.append(("library " + key, value))
    return found


# What the build's own files require: find_library(VAR ... REQUIRED), and the libraries that the
# find modules of find_package(NAME REQUIRED) store under NAME_ in upper case (FindCups: CUPS_...).
# Libraries that packages look for on their own behalf, and may do without, are not requirements.
required_libraries, required_prefixes = set(), set()
for folder, dirs, files in os.walk(source):
    dirs[:] = [d for d in dirs if d not in ("build", ".git")]
    for name in files:
        if name != "CMakeLists.txt" and not name.endswith(".cmake"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in re.finditer(r"find_library\(\s*(\w+)([^)]*)\)", text):
            if "REQUIRED" in m.group(2).split():
                required_libraries.add(m.group(1))
        for m in re.finditer(r"find_package\(\s*(\w+)([^)]*)\)", text):
            if "REQUIRED" in m.group(2).split():
                required_prefixes.add(m.group(1).upper() + "_")


def check(cache_file, packages, label):
    allowed = closure(packages)
    missing_names = [p for p in packages if p not in installed]
    if missing_names:
        problems.append("%s: install-deps names packages that are not installed here: %s" % (label, " ".join(missing_names)))
    items = requirements(cache_file)
    if not any(what.startswith("pkg-config module") for what, _ in items):
        problems.append("%s: no pkg-config module found in %s" % (label, cache_file))
    for what, path in items:
        own = owners(path)
        if not own:
            problems.append("%s: %s (%s) belongs to no package" % (label, what, path))
        elif not own & allowed:
            problems.append("%s: %s (%s) comes from %s, which install-deps does not install"
                            % (label, what, path, ", ".join(sorted(own))))
    print("%s: %d modules, packages and libraries checked" % (label, len(items)))


check(os.path.join(test_build, "CMakeCache.txt"), listed(), "test build")

build_only = listed("build")
for test_only in ("postgresql", "xvfb", "libgtest-dev", "googletest", "libbenchmark-dev", "xdotool"):
    if test_only in build_only:
        problems.append("install-deps build installs the test stack's %s" % test_only)
with tempfile.TemporaryDirectory(dir=os.environ.get("HALD_TEST_TMP")) as tmp:
    r = run("cmake", "-S", source, "-B", tmp, "-G", "Ninja", "-DHALD_TESTS=OFF", "-DCMAKE_BUILD_TYPE=RelWithDebInfo")
    if r.returncode != 0:
        sys.exit("configuring a build for packaging failed:\n" + r.stdout + r.stderr)
    check(os.path.join(tmp, "CMakeCache.txt"), build_only, "build for packaging")

for p in problems:
    print("FAILED: " + p, file=sys.stderr)
sys.exit(1 if problems else 0)
