"""The layer check on a small tree: an include up and one sideways are
reported with their places, a file in no layer is reported, the allowed
ones (down, through a layer, beside, outside the tree) are not; a table
that would let includes go up or round in a circle is refused."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, '..', '..', 'scripts', 'check_layers.py')
FIXTURE = os.path.join(HERE, 'fixture')


def run_check(table, root):
    done = subprocess.run([sys.executable, CHECK, '--table', table, '--root', root],
                          capture_output=True, text=True, check=False)
    return done.returncode, done.stdout.splitlines(), done.stderr.strip()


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
