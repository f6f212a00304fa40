#!/usr/bin/env python3
"""The function-length checker on small sources that have tripped such
checkers: braces in literals and comments, constructors' initialiser lists,
bodies that are not functions, and the names it reports.

    python3 tests/scripts/check_function_length_test.py
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))
import check_function_length as checker  # noqa: E402


def body(lines):
    """Statements that make a brace-to-brace span of exactly `lines` lines."""
    return "\n".join(f"    x += {n};" for n in range(lines - 2))


def long_function(head, lines):
    return f"{head} {{\n{body(lines)}\n}}\n"


TRICKY_BODY = body(81).replace(
    "x += 5;",
    "s = \"}\"; c = '{'; r = R\"x(})\" } )x\"; // }\n    /* { */ n = 1'000; w = u8\"{\"; w = L'}';",
    1,
)

# name, source, the functions over the limit as (name, line, lines)
CASES = [
    ("80 lines pass, 81 do not",
     long_function("int fits()", 80) + long_function("int tooLong(int a)", 81),
     [("tooLong", 81, 81)]),
    ("braces in strings, raw strings, characters and comments are not braces",
     f"void tricky() {{\n{TRICKY_BODY}\n}}\nvoid after() {{}}\n",
     [("tricky", 1, 82)]),
    ("out-of-class member, destructor and operator",
     long_function("View::Result View::configure() const", 81)
     + long_function("View::~View()", 81)
     + long_function("bool Key::operator()(int a) const noexcept", 81)
     + long_function("Key& Key::operator=(const Key& other)", 81),
     [("View::configure", 1, 81), ("View::~View", 82, 81), ("Key::operator()", 163, 81),
      ("Key::operator=", 244, 81)]),
    ("members defined in their class, after an access label",
     "class View {\npublic:\n" + long_function("    void configure()", 81) + "    int x_{0};\n};\n",
     [("configure", 3, 81)]),
    ("constructor with members initialised by parentheses and braces",
     "Pipe::Pipe(int a)\n    : a_(a), b_{a, 2}, c_([] { return 1; }), d_{} " + long_function("", 81),
     [("Pipe::Pipe", 1, 81)]),
    ("test bodies",
     long_function("TEST(Suite, Name)", 81) + long_function("TEST_F(Fixture, Other)", 81),
     [("TEST(Suite, Name)", 1, 81), ("TEST_F(Fixture, Other)", 82, 81)]),
    ("a lambda is part of its function",
     "int outer() {\n    auto f = [](int y) {\n" + body(81) + "\n    };\n    return f(1);\n}\n",
     [("outer", 1, 84)]),
    ("namespaces, classes, enums, initialisers and templates' parameters are not functions",
     "namespace a::b {\nextern \"C\" {\n"
     + "struct Big {\n" + "    int x;\n" * 81 + "};\n"
     + "enum class E {\n" + "    A,\n" * 81 + "};\n"
     + "const std::map<int, int> kTable = {\n" + "    {1, 2},\n" * 81 + "};\n"
     + "std::function<void()> callback{\n" + "    nullptr,\n" * 81 + "};\n"
     + "template <class T, typename = std::enable_if_t<(sizeof(T) > 1)>>\n"
     + long_function("T twice(T t) requires(sizeof(T) > 0)", 81)
     + "}\n}\n",
     [("twice", 336, 81)]),
    ("preprocessor lines are not code",
     "#define OPEN {\n#define CLOSE \\\n    }\n" + long_function("int f()", 81),
     [("f", 4, 81)]),
]


class FunctionLength(unittest.TestCase):
    def test_cases(self):
        for name, source, expected in CASES:
            with self.subTest(name):
                found = [(f.name, f.line, f.lines) for f in checker.long_functions(source)]
                self.assertEqual(found, expected)

    def test_command_reports_each_and_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            good, bad = Path(folder, "good.cpp"), Path(folder, "bad.cpp")
            good.write_text(long_function("int f()", 80))
            bad.write_text("// first\n" + long_function("int g()", 90))
            script = ROOT / "scripts" / "check_function_length.py"
            run = subprocess.run([sys.executable, script, good, bad], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stdout, f"{bad}:2: g is 90 lines (limit 80)\n")
            run = subprocess.run([sys.executable, script, good], capture_output=True, text=True)
            self.assertEqual((run.returncode, run.stdout), (0, ""))


if __name__ == "__main__":
    unittest.main()
