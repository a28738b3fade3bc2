#!/usr/bin/env python3
"""The Node.js check: npm's range forms against versions at their edges, a lock file whose
package refuses the version, and the project's own lock files against Debian 12's nodejs."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, '..', '..'))
CHECK = os.path.join(TOP, 'scripts', 'check_node.py')
sys.path.insert(0, os.path.join(TOP, 'scripts'))
import check_node  # noqa: E402

# The nodejs of Debian 12 (bookworm and its security updates).
DEBIAN_12_NODE = '18.20.4'
PROJECT_LOCKS = [os.path.join(TOP, 'resources', 'web', 'package-lock.json'),
                 os.path.join(TOP, 'tests', 'web', 'package-lock.json')]

RANGES = [
    # range, version, accepted
    ('>=18', '18.0.0', True),
    ('>=18', '17.9.9', False),
    ('>=20', DEBIAN_12_NODE, False),
    ('>= 0.10.0', '18.20.4', True),
    ('>16', '16.9.0', False),
    ('>16', '17.0.0', True),
    ('>18.20.4', '18.20.4', False),
    ('<19', '18.99.0', True),
    ('<=18', '18.99.0', True),
    ('<=18', '19.0.0', False),
    ('^14.17.0 || >=16', '15.0.0', False),
    ('^14.17.0 || >=16', '14.18.1', True),
    ('^0.2.3', '0.3.0', False),
    ('~18.19', '18.20.0', False),
    ('~18.19', '18.19.7', True),
    ('18', '18.20.4', True),
    ('18.x', '19.0.0', False),
    ('14 - 18', '18.20.4', True),
    ('14 - 18', '19.0.0', False),
    ('>=12 <18', DEBIAN_12_NODE, False),
    ('*', '0.1.0', True),
    ('', '0.1.0', True),
]


def lock_with(engines):
    return {'name': 'fixture', 'lockfileVersion': 3, 'packages': {
        '': {'name': 'fixture', 'dependencies': {'old': '1.0.0', 'new': '2.0.0'}},
        'node_modules/old': {'version': '1.0.0', 'engines': {'node': '>=12'}},
        'node_modules/new': {'version': '2.0.0', 'engines': engines},
        'node_modules/new/node_modules/inner': {'version': '3.0.0',
                                                'engines': {'node': '>=22'}},
    }}


class Ranges(unittest.TestCase):
    def test_table(self):
        for range_text, version, accepted in RANGES:
            with self.subTest(range=range_text, version=version):
                self.assertEqual(check_node.accepts(version, range_text), accepted)

    def test_unreadable_range_is_an_error(self):
        with self.assertRaises(check_node.RangeError):
            check_node.accepts('18.0.0', '>=eighteen')


class Locks(unittest.TestCase):
    def test_names_each_refusing_package_nested_ones_too(self):
        got = check_node.refusals(check_node.parse_version('20.1.0'),
                                  lock_with({'node': '>=20.2'}))
        self.assertEqual(got, [('new', '2.0.0', '>=20.2'), ('inner', '3.0.0', '>=22')])

    def test_engines_other_than_node_are_not_read(self):
        got = check_node.refusals(check_node.parse_version('22.0.0'), lock_with({'npm': '>=99'}))
        self.assertEqual(got, [])

    def run_check(self, version, lock):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, 'package-lock.json')
            with open(path, 'w', encoding='utf-8') as f:
                f.write(lock if isinstance(lock, str) else json.dumps(lock))
            return subprocess.run([sys.executable, CHECK, '--node-version', version, path],
                                  capture_output=True, text=True, timeout=60)

    def test_command_says_what_is_wrong(self):
        result = self.run_check(DEBIAN_12_NODE, lock_with({'node': '>=20'}))
        self.assertEqual(result.returncode, 1)
        self.assertIn('Node.js 18.20.4 cannot run', result.stderr)
        self.assertIn('new 2.0.0', result.stderr)
        self.assertIn('needs Node.js >=20', result.stderr)

    def test_command_fails_apart_on_a_broken_lock(self):
        result = self.run_check(DEBIAN_12_NODE, '{"packages": ')
        self.assertEqual(result.returncode, 2)
        self.assertIn('check_node:', result.stderr)

    def test_project_runs_on_debian_12_nodejs(self):
        result = subprocess.run([sys.executable, CHECK, '--node-version', DEBIAN_12_NODE]
                                + PROJECT_LOCKS, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == '__main__':
    unittest.main()
