#!/usr/bin/env python3
"""The layer check against a two-library fixture: it passes the clean shape and names the fault
in each broken one, and only that fault."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, '..', '..', 'scripts', 'check_layers.py')
FIXTURE = os.path.join(HERE, 'fixture')

CASES = [
    # shape, exit code, text the report must hold
    ('clean', 0, 'no cycle'),
    ('upward-include', 1, 'low/ReachesUp.cpp (low): includes high/High.h of high'),
    ('cycle', 1, 'library cycle: '),
    ('unlisted-header', 1, 'includes high/High.h, which no library lists'),
    # Unlisted, but in the folder of a library that the includer does not link.
    ('unlisted-upward', 1, 'low/ReachesUp.cpp (low): includes high/High.h from the folder of '
     'high, which low does not link'),
    ('shared-folder', 1, 'folder high/ holds files of 2 libraries: high, low'),
    ('outside-folder', 1, 'low lists stray/Stray.cpp outside its folder low/'),
    ('gui-direct', 1, 'low links the Qt GUI module Qt6::Gui: low -> Qt6::Gui'),
    # A module that links the GUI module is one itself, whatever its name.
    ('gui-module', 1, 'low links the Qt GUI module Qt6::Charts: low -> Qt6::Charts'),
    ('gui-interface', 1, 'low links the Qt GUI module Qt6::Gui: low -> looks -> Qt6::Gui'),
    ('gui-free-unknown', 1, 'gone is named GUI-free but is no target'),
]


def run_case(work, shape):
    build = os.path.join(work, shape)
    subprocess.run(['cmake', '-S', FIXTURE, '-B', build, '-DSHAPE=' + shape],
                   check=True, stdout=subprocess.DEVNULL, timeout=120)
    return subprocess.run([sys.executable, CHECK, build], capture_output=True, text=True,
                          timeout=60)


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for shape, code, text in CASES:
            result = run_case(work, shape)
            ok = result.returncode == code and text in result.stdout
            print('%s: %s' % ('ok' if ok else 'FAILED', shape))
            if not ok:
                failures += 1
                print('  exit %d, report:\n%s' % (result.returncode, result.stdout))
    print('%d passed, %d failed' % (len(CASES) - failures, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
