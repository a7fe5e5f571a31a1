"""The layer check on a small tree: an include up and one sideways are
reported with their places, a file in no layer is reported, the allowed
ones (down, through a layer, beside, outside the tree) are not; an include
in angle brackets and a file of any C++ ending count the same; a table
that would let includes go up or round in a circle is refused; the
project's own table keeps the three emulator folders apart."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, '..', '..', 'scripts', 'check_layers.py')
PROJECT_TABLE = os.path.join(HERE, '..', '..', 'scripts', 'layers.txt')
FIXTURE = os.path.join(HERE, 'fixture')


def run_check(table, root):
    done = subprocess.run([sys.executable, CHECK, '--table', table, '--root', root],
                          capture_output=True, text=True, check=False)
    return done.returncode, done.stdout.splitlines(), done.stderr.strip()


def write_tree(root, files):
    """files: path under root -> its text."""
    for relative, text in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as out:
            out.write(text)


class TheCheck(unittest.TestCase):
    def test_reports_each_include_against_the_layers_and_each_file_in_no_layer(self):
        code, lines, _ = run_check(os.path.join(FIXTURE, 'layers.txt'), os.path.join(FIXTURE, 'src'))
        self.assertEqual(code, 1)
        self.assertEqual(lines, [
            'base/value.h:3: base may not include left/side.h (left)',
            'left/side.h:3: left may not include right/other_side.h (right)',
            'stray/loose.h: in no layer (add its folder to the table)',
        ])

    def test_passes_a_tree_that_keeps_to_the_layers(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, 'top'))
            with open(os.path.join(root, 'top', 'program.cpp'), 'w') as source:
                source.write('#include "base/value.h"\n')
            os.makedirs(os.path.join(root, 'base'))
            open(os.path.join(root, 'base', 'value.h'), 'w').close()
            code, lines, _ = run_check(os.path.join(FIXTURE, 'layers.txt'), root)
        self.assertEqual((code, lines), (0, []))

    def test_reads_includes_in_angle_brackets_of_the_trees_own_files(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {
                'base/value.h': '#include <left/side.h>\n#include <vector>\n#include <base/value.h>\n',
                'left/side.h': '',
                # An angled include is not looked for beside the file: this
                # one names no file of the tree (left/side.h is not at the root).
                'top/program.cpp': '#include <side.h>\n#include <right/other.h>\n',
                'right/other.h': '',
            })
            code, lines, _ = run_check(os.path.join(FIXTURE, 'layers.txt'), root)
        self.assertEqual((code, lines), (1, ['base/value.h:1: base may not include left/side.h (left)']))

    def test_reads_every_c_and_cpp_file_ending(self):
        endings = ['.h', '.hh', '.hpp', '.hxx', '.inl', '.inc', '.ipp', '.tpp', '.c', '.cc', '.cpp', '.cxx',
                   '.mm', '.H', '.C']
        for ending in endings:
            with self.subTest(ending=ending), tempfile.TemporaryDirectory() as root:
                write_tree(root, {'base/value' + ending: '#include "left/side.h"\n', 'left/side.h': ''})
                code, lines, _ = run_check(os.path.join(FIXTURE, 'layers.txt'), root)
                self.assertEqual((code, lines), (1, [f'base/value{ending}:1: base may not include left/side.h (left)']))
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {'base/notes.txt': '#include "left/side.h"\n', 'left/side.h': ''})
            self.assertEqual(run_check(os.path.join(FIXTURE, 'layers.txt'), root)[:2], (0, []))

    def test_the_projects_table_keeps_the_emulator_folders_apart(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {
                'sim/emulated_adapter.h': '',
                'emulators/cli/options.h': '#include "sim/emulated_adapter.h"\n'
                                                  '#include "emulators/linux/loop.h"\n',
                'emulators/linux/loop.h': '#include "emulators/cli/options.h"\n'
                                           '#include "emulators/win32/watch.h"\n',
                'emulators/win32/watch.h': '#include "emulators/cli/options.h"\n'
                                                  '#include "emulators/linux/loop.h"\n',
            })
            code, lines, _ = run_check(PROJECT_TABLE, root)
        self.assertEqual(code, 1)
        self.assertEqual(lines, [
            'emulators/cli/options.h:2: emulator-cli may not include emulators/linux/loop.h (emulator)',
            'emulators/linux/loop.h:2: emulator may not include emulators/win32/watch.h (win32-emulator)',
            'emulators/win32/watch.h:2: win32-emulator may not include emulators/linux/loop.h (emulator)',
        ])

    def test_refuses_a_table_that_lets_includes_go_up_or_round(self):
        cases = [
            ('a | a | b\nb | b |\n', 'a uses b, which is not a layer listed above it'),
            ('a | a |\na | b | a\n', 'layer a is listed twice'),
            ('a | a |\nb | a | a\n', 'folder a is in two layers'),
            ('a | a\n', 'a row is: layer | its folders | the layers it uses'),
        ]
        for table_text, message in cases:
            with self.subTest(table=table_text), tempfile.TemporaryDirectory() as folder:
                table = os.path.join(folder, 'layers.txt')
                with open(table, 'w') as out:
                    out.write(table_text)
                code, _, error = run_check(table, folder)
                self.assertEqual(code, 2)
                self.assertIn(message, error)


if __name__ == '__main__':
    unittest.main()
