#!/usr/bin/env python3
"""Checks the library graph of a configured build tree.

Every library may depend only on libraries below it: the link graph has no cycle, and a source
file includes only headers of its own library or of one it reaches through its links. Headers
that no library lists are reported too, since nothing would check them. Each library has a
folder of its own, so that the tree shows the chain: a library lists only files in its folder
(the one its CMakeLists.txt is in) or below it, and no folder holds files of two libraries.
The libraries the build names GUI-free (below the web service) reach no Qt GUI module, neither
directly nor through what they link, imported libraries included. Lambdas connected without a
context object are reported everywhere, tests included (Qt 6.4 does not know
QT_NO_CONTEXTLESS_CONNECT yet).

Usage: check_layers.py BUILD_DIR   (reads BUILD_DIR/layer-graph.json, which CMake writes)
"""
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# connect(sender, &Class::signal, [ ... ]: a functor with no context object, which would still
# be called after whatever it captured is gone.
CONTEXTLESS = re.compile(r'\bconnect\(\s*[^,;()]+,\s*&[\w:]+\s*,\s*\[', re.S)
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc')
HEADER_SUFFIXES = ('.h', '.hpp')
CHECKED_TYPES = ('STATIC_LIBRARY', 'SHARED_LIBRARY', 'OBJECT_LIBRARY', 'EXECUTABLE')
LIBRARY_TYPES = ('STATIC_LIBRARY', 'SHARED_LIBRARY', 'OBJECT_LIBRARY')
# Support code of the tools around the program: their folders are not layers.
TOOL_DIRS = ('tests', 'bench', 'fuzz')
# Qt's modules that draw or talk to a display. Any module that links one of them is one too;
# the names count even when the build does not say what a module links.
QT_GUI = 'Qt6::Gui'
QT_GUI_MODULES = {QT_GUI, 'Qt6::Widgets', 'Qt6::Svg', 'Qt6::SvgWidgets', 'Qt6::OpenGL',
                  'Qt6::OpenGLWidgets', 'Qt6::PrintSupport', 'Qt6::Quick', 'Qt6::QuickWidgets',
                  'Qt6::Multimedia', 'Qt6::MultimediaWidgets', 'Qt6::WebEngineWidgets'}


def find_cycle(graph):
    state, stack = {}, []

    def visit(node):
        state[node] = 'open'
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 'open':
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 'done'
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def reachable(graph, start):
    seen, todo = set(), [start]
    while todo:
        for nxt in graph.get(todo.pop(), ()):
            if nxt not in seen:
                seen.add(nxt)
                todo.append(nxt)
    return seen


def path_to(graph, start, goal):
    """The first link path from start to a node for which goal holds, or None."""
    parent, todo = {start: None}, [start]
    while todo:
        node = todo.pop(0)
        if node != start and goal(node):
            path = [node]
            while parent[path[-1]] is not None:
                path.append(parent[path[-1]])
            return path[::-1]
        for nxt in graph.get(node, ()):
            if nxt not in parent:
                parent[nxt] = node
                todo.append(nxt)
    return None


def check_gui_free(model):
    """No library named GUI-free reaches a Qt GUI module, through any kind of link."""
    graph = {t['name']: t['links'] for t in model['targets']}
    for t in model.get('imported', ()):
        graph[t['name']] = t['links']

    def is_gui(name):
        return name in QT_GUI_MODULES or (name.startswith('Qt6::') and
                                          path_to(graph, name, QT_GUI.__eq__) is not None)

    problems = []
    for name in model.get('gui_free', ()):
        if name not in graph:
            problems.append('%s is named GUI-free but is no target' % name)
            continue
        path = path_to(graph, name, is_gui)
        if path:
            problems.append('%s links the Qt GUI module %s: %s'
                            % (name, path[-1], ' -> '.join(path)))
    return problems


def is_program_target(t):
    return t['type'] in CHECKED_TYPES and t['dir'].split('/')[0] not in ('tests', 'bench')


def folder_of(path):
    return os.path.dirname(path)


def shown(folder):
    return (folder or '.') + '/'


def under(path, folder):
    return not folder or path.startswith(folder + '/')


def check_folders(ours, listed):
    """One folder per library: returns the problems and each folder's library."""
    problems, holders = [], {}
    for t in sorted(ours, key=lambda t: t['name']):
        if t['type'] not in LIBRARY_TYPES or t['dir'].split('/')[0] in TOOL_DIRS:
            continue
        for path in listed(t, SOURCE_SUFFIXES):
            if not under(path, t['dir']):
                problems.append('%s lists %s outside its folder %s'
                                % (t['name'], path, shown(t['dir'])))
            holders.setdefault(folder_of(path), set()).add(t['name'])
    for folder, libraries in sorted(holders.items()):
        if len(libraries) > 1:
            problems.append('folder %s holds files of %d libraries: %s'
                            % (shown(folder), len(libraries), ', '.join(sorted(libraries))))
    return problems, {f: next(iter(l)) for f, l in holders.items() if len(l) == 1}


def read(path):
    with open(path, encoding='utf-8') as f:
        return f.read()


def check(model):
    source = model['source']
    targets = model['targets']
    ours = [t for t in targets if is_program_target(t)]
    names = {t['name'] for t in ours}
    graph = {t['name']: [l for l in t['links'] if l in names] for t in ours}
    problems = check_gui_free(model)

    cycle = find_cycle(graph)
    if cycle:
        problems.append('library cycle: ' + ' -> '.join(cycle))

    # Generated sources (resources, forms) live in the build tree, which may lie inside the
    # source tree.
    binary = model.get('binary')

    def listed(t, suffixes):
        return [os.path.relpath(s, source) for s in t['sources']
                if s.endswith(suffixes) and os.path.exists(s)
                and not (binary and under(s, binary))]

    folder_problems, folder_owner = check_folders(ours, listed)
    problems += folder_problems

    owner = {}
    for t in ours:
        for header in listed(t, HEADER_SUFFIXES):
            owner.setdefault(header, t['name'])

    files = 0
    for t in sorted(ours, key=lambda t: t['name']):
        allowed = reachable(graph, t['name']) | {t['name']}
        for path in listed(t, SOURCE_SUFFIXES):
            files += 1
            for header in INCLUDE.findall(read(os.path.join(source, path))):
                if not os.path.exists(os.path.join(source, header)):
                    continue  # generated: build settings, forms
                home = owner.get(header)
                if home is None:
                    problems.append('%s: includes %s, which no library lists' % (path, header))
                    # Its folder still says whose it is.
                    home = folder_owner.get(folder_of(header))
                    if home is not None and home not in allowed:
                        problems.append('%s (%s): includes %s from the folder of %s, which %s '
                                        'does not link' % (path, t['name'], header, home,
                                                           t['name']))
                elif home not in allowed:
                    problems.append('%s (%s): includes %s of %s, which %s does not link'
                                    % (path, t['name'], header, home, t['name']))

    linted = set()
    for t in targets:
        for path in listed(t, SOURCE_SUFFIXES):
            if path in linted:
                continue
            linted.add(path)
            text = read(os.path.join(source, path))
            for m in CONTEXTLESS.finditer(text):
                problems.append('%s:%d: connects a functor without a context object'
                                % (path, text.count('\n', 0, m.start()) + 1))
    return problems, len(graph), files


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    graph_file = os.path.join(argv[1], 'layer-graph.json')
    if not os.path.exists(graph_file):
        sys.exit('check_layers: %s is missing: configure the build first' % graph_file)
    with open(graph_file) as f:
        model = json.load(f)
    problems, libraries, files = check(model)
    for problem in problems:
        print('check_layers: ' + problem)
    if problems:
        return 1
    print('check_layers: %d libraries, %d files, no cycle, every include goes down, one folder '
          'per library, %d without Qt GUI' % (libraries, files, len(model.get('gui_free', ()))))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
