#!/usr/bin/env python3
"""Tells whether a Node.js can run every npm package the project installs.

Each package in a lock file may say in "engines" which Node.js versions it runs on; npm only
warns when the one at hand is outside that range, and the package then fails much later, in the
middle of a build or a test. This reads the ranges from the lock files and checks a version
against all of them.

Usage: check_node.py [--node-version X.Y.Z] LOCK_FILE...
Without --node-version it asks `node --version`. Exit status 0 when every package accepts the
version, 1 when one does not (each such package is named), 2 when the check could not be made.
"""

import argparse
import json
import re
import shutil
import subprocess
import sys

_PARTIAL = re.compile(r"^v?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?(?:[-+][0-9A-Za-z.+-]*)?$")
_OPERATOR = re.compile(r"^(>=|<=|>|<|=|\^|~)?(.*)$")


class RangeError(ValueError):
    """A range in a form this check does not read."""


def parse_version(text):
    """(major, minor, patch) of a full version such as "v18.20.4"."""
    m = re.match(r"^v?(\d+)\.(\d+)\.(\d+)", text.strip())
    if not m:
        raise RangeError(f"not a Node.js version: {text!r}")
    return tuple(int(g) for g in m.groups())


def _partial(text):
    """The given numbers of a partial version ("18", "18.2", "18.x"): wildcards end it."""
    m = _PARTIAL.match(text)
    if not m:
        raise RangeError(f"not a version: {text!r}")
    numbers = []
    for g in m.groups():
        if g is None or not g.isdigit():
            break
        numbers.append(int(g))
    return numbers


def _bump(numbers):
    """The first version above every version that starts with these numbers."""
    return tuple(numbers[:-1]) + (numbers[-1] + 1,) + (0,) * (3 - len(numbers))


def _full(numbers):
    return tuple(numbers) + (0,) * (3 - len(numbers))


def _comparator(text):
    """(low, low_inclusive, high) bounds of one comparator; None for an open side."""
    op, rest = _OPERATOR.match(text).groups()
    numbers = _partial(rest)
    if not numbers:
        return None, True, None  # "*", "x": any version
    if op == ">=":
        return _full(numbers), True, None
    if op == ">":
        return (_full(numbers), False, None) if len(numbers) == 3 else (_bump(numbers), True, None)
    if op == "<":
        return None, True, _full(numbers)
    if op == "<=":
        return None, True, _bump(numbers)
    if op == "~":
        return _full(numbers), True, _bump(numbers[:2] if len(numbers) > 1 else numbers)
    if op == "^":
        # The first number that is not zero may not change.
        first = next((i for i, n in enumerate(numbers) if n != 0), len(numbers) - 1)
        return _full(numbers), True, _bump(numbers[: first + 1])
    return _full(numbers), True, _bump(numbers)  # "18" is any 18.x.y


def _accepts_bounds(version, bounds):
    low, inclusive, high = bounds
    if low is not None and (version < low or (version == low and not inclusive)):
        return False
    return high is None or version < high


def accepts(version, range_text):
    """Whether a full version lies in an npm range ("||" of space-joined comparators)."""
    version = parse_version(version) if isinstance(version, str) else version
    for alternative in range_text.split("||"):
        alternative = re.sub(r"(>=|<=|>|<|=|\^|~)\s+", r"\1", alternative.strip())
        hyphen = re.fullmatch(r"(\S+)\s+-\s+(\S+)", alternative)
        if hyphen:
            parts = [">=" + hyphen.group(1), "<=" + hyphen.group(2)]
        else:
            parts = alternative.split() or ["*"]
        if all(_accepts_bounds(version, _comparator(p)) for p in parts):
            return True
    return False


def refusals(version, lock):
    """(package, its version, range) for every package of a parsed lock file that refuses it."""
    found = []
    for path, entry in sorted(lock.get("packages", {}).items()):
        engines = entry.get("engines")
        wanted = engines.get("node") if isinstance(engines, dict) else None
        if not isinstance(wanted, str):
            continue
        name = path.rsplit("node_modules/", 1)[-1] or lock.get("name", "(the project)")
        if not accepts(version, wanted):
            found.append((name, entry.get("version", "?"), wanted))
    return found


def installed_node_version():
    node = shutil.which("node")
    if node is None:
        raise RangeError("no `node` on the PATH")
    out = subprocess.run([node, "--version"], capture_output=True, text=True, timeout=30)
    return out.stdout.strip(), node


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--node-version")
    parser.add_argument("locks", nargs="+")
    args = parser.parse_args(argv)
    try:
        if args.node_version:
            text, where = args.node_version, None
        else:
            text, where = installed_node_version()
        version = parse_version(text)
        problems = []
        for lock_path in args.locks:
            with open(lock_path, encoding="utf-8") as f:
                lock = json.load(f)
            problems += [(lock_path,) + p for p in refusals(version, lock)]
    except (OSError, ValueError, subprocess.SubprocessError) as e:
        print(f"check_node: {e}", file=sys.stderr)
        return 2
    if not problems:
        return 0
    found = f"Node.js {text}" + (f" ({where})" if where else "")
    print(f"{found} cannot run every npm package the project installs:", file=sys.stderr)
    for lock_path, name, package_version, wanted in problems:
        print(f"  {name} {package_version} ({lock_path}) needs Node.js {wanted}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
