#!/usr/bin/env python3
"""Checks that every #include of a source tree's own files goes along the layers.

    check_layers.py [--table FILE] [--root DIR]

The table (default: scripts/layers.txt) lists the layers bottom first, each
with its folders under the root (default: src/) and the layers it uses. A file
belongs to the layer of the longest listed folder that holds it. An include
that names a file of the tree must belong to the file's own layer or to a
layer that its layer uses, directly or through others; both #include "..."
and #include <...> count (the root is an include path, so <form/x.h> reaches
the tree as "form/x.h" does), in every C, C++ and Objective-C++ file. Prints
one line for each include against the layers, and for each file in no listed
folder; exits 1 if there was any, 2 if the table itself is wrong.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
# Compared in lower case, so that .C and .H count too.
SOURCE_ENDINGS = ('.h', '.hh', '.hpp', '.hxx', '.h++', '.inl', '.inc', '.ipp', '.tpp', '.tcc',
                  '.c', '.cc', '.cpp', '.cxx', '.c++', '.m', '.mm')


class TableError(Exception):
    pass


def read_table(path):
    """Returns (folder -> layer, layer -> the set of layers it may include)."""
    folders, uses = {}, {}
    with open(path, encoding='utf-8') as table:
        for number, line in enumerate(table, 1):
            line = line.split('#', 1)[0]
            if not line.strip():
                continue
            columns = line.split('|')
            if len(columns) != 3 or len(columns[0].split()) != 1 or not columns[1].split():
                raise TableError(f'{path}:{number}: a row is: layer | its folders | the layers it uses')
            layer, layer_folders, used = columns[0].strip(), columns[1].split(), columns[2].split()
            if layer in uses:
                raise TableError(f'{path}:{number}: layer {layer} is listed twice')
            reach = set()
            for name in used:
                if name not in uses:
                    raise TableError(f'{path}:{number}: {layer} uses {name}, which is not a layer listed above it')
                reach |= {name} | uses[name]
            for folder in layer_folders:
                folder = folder.strip('/')
                if folder in folders:
                    raise TableError(f'{path}:{number}: folder {folder} is in two layers')
                folders[folder] = layer
            uses[layer] = reach
    return folders, uses


def layer_of(relative, folders):
    """The layer of the longest listed folder that holds relative, or None."""
    folder = os.path.dirname(relative)
    while folder:
        if folder in folders:
            return folders[folder]
        folder = os.path.dirname(folder)
    return None


def check(root, folders, uses):
    problems = []
    for directory, subdirectories, files in os.walk(root):
        subdirectories.sort()
        for name in sorted(files):
            if not name.lower().endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, root).replace(os.sep, '/')
            layer = layer_of(relative, folders)
            if layer is None:
                problems.append(f'{relative}: in no layer (add its folder to the table)')
                continue
            with open(path, encoding='utf-8', errors='replace') as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    quoted, angled = match.groups()
                    included = quoted or angled
                    # Only a quoted include is looked for beside the file first.
                    beside = os.path.normpath(os.path.join(os.path.dirname(relative), included)).replace(os.sep, '/')
                    if quoted and os.path.isfile(os.path.join(root, beside)):
                        target = beside
                    elif os.path.isfile(os.path.join(root, included)):
                        target = included
                    else:
                        continue  # not a file of this tree (a system or a library header)
                    other = layer_of(target, folders)
                    if other is None or other == layer or other in uses[layer]:
                        continue
                    problems.append(f'{relative}:{number}: {layer} may not include {included} ({other})')
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--table', default=os.path.join(here, 'layers.txt'))
    parser.add_argument('--root', default=os.path.join(here, '..', 'src'))
    arguments = parser.parse_args()
    try:
        folders, uses = read_table(arguments.table)
    except TableError as error:
        print(error, file=sys.stderr)
        return 2
    problems = check(arguments.root, folders, uses)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
