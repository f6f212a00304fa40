#!/usr/bin/env python3
"""Reports every C++ function body longer than 80 lines.

    python3 scripts/check_function_length.py [FILE...]

Without files it reads the tracked C++ sources of src, tools, tests and bench. A
body is counted from the line of its opening brace to the line of its
closing brace. Free functions, member functions (in or out of their class),
constructors and test bodies (TEST, TEST_F, ...) count; a lambda or a local
class is part of the function it is written in. Namespaces, classes, enums,
control statements and initialiser braces are not functions. Prints
`file:line: name is N lines (limit 80)` for each and exits 1 if any.
"""

import re
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

LIMIT = 80

# A parenthesised group after one of these is not a parameter list.
NOT_A_NAME = {
    "alignas", "alignof", "decltype", "noexcept", "requires", "sizeof", "static_assert", "throw",
    "__attribute__", "__declspec",
}
CONTROL = {"if", "for", "while", "switch", "catch", "do", "else", "try", "return"}
TYPE_KEYWORDS = {"class", "struct", "union", "enum"}
ACCESS = {"public", "private", "protected"}
RAW_PREFIXES = {"R", "LR", "uR", "UR", "u8R"}
STRING_PREFIXES = {"L", "u", "U", "u8"}


@dataclass
class Token:
    text: str
    line: int


@dataclass
class Function:
    name: str
    line: int  # where its name stands
    lines: int  # opening brace to closing brace


def tokenize(source):
    """The tokens that matter for braces, with their lines: comments,
    preprocessor lines and the insides of literals are dropped (a literal
    becomes one "" token)."""
    tokens = []
    i, line, n = 0, 1, len(source)
    at_line_start = True
    while i < n:
        c = source[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "\\" and source.startswith("\n", i + 1):
            i += 1
            continue
        if at_line_start and c == "#":
            # A directive runs to the end of the line, continued by a backslash.
            while i < n and source[i] != "\n":
                if source[i] == "\\" and source.startswith("\n", i + 1):
                    line += 1
                    i += 1
                i += 1
            continue
        at_line_start = False
        if source.startswith("//", i):
            while i < n and source[i] != "\n":
                i += 1
            continue
        if source.startswith("/*", i):
            end = source.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += source.count("\n", i, end)
            i = end
            continue
        if c.isalpha() or c == "_":
            j = i
            while j < n and (source[j].isalnum() or source[j] == "_"):
                j += 1
            word = source[i:j]
            if j < n and source[j] == '"' and word in RAW_PREFIXES:
                tokens.append(Token('""', line))
                i = skip_raw_string(source, j)
                line += source.count("\n", j, i)
                continue
            if j < n and source[j] in "\"'" and word in STRING_PREFIXES:
                tokens.append(Token('""', line))
                i = skip_quoted(source, j)
                continue
            tokens.append(Token(word, line))
            i = j
            continue
        if c.isdigit() or (c == "." and i + 1 < n and source[i + 1].isdigit()):
            # Digit separators (1'000) and exponents (1e-3) stay in the number.
            j = i + 1
            while j < n:
                if source[j].isalnum() or source[j] in "._'":
                    j += 1
                elif source[j] in "+-" and source[j - 1] in "eEpP":
                    j += 1
                else:
                    break
            tokens.append(Token(source[i:j], line))
            i = j
            continue
        if c in "\"'":
            tokens.append(Token('""', line))
            i = skip_quoted(source, i)
            continue
        if source.startswith("::", i) or source.startswith("->", i):
            tokens.append(Token(source[i : i + 2], line))
            i += 2
            continue
        tokens.append(Token(c, line))
        i += 1
    return tokens


def skip_quoted(source, i):
    """Past the string or character literal whose quote is at i."""
    quote, i = source[i], i + 1
    while i < len(source) and source[i] != quote:
        if source[i] == "\\":
            i += 1
        elif source[i] == "\n":  # unterminated: stop at the line's end
            return i
        i += 1
    return i + 1


def skip_raw_string(source, i):
    """Past the raw string literal whose opening quote is at i."""
    open_paren = source.find("(", i)
    delimiter = source[i + 1 : open_paren]
    end = source.find(")" + delimiter + '"', open_paren)
    return len(source) if end < 0 else end + len(delimiter) + 2


class Parser:
    """Walks the tokens scope by scope. At namespace and class scope it
    gathers each declaration up to its ';' or '{' and decides what the brace
    opens; inside a function body every brace is just matched."""

    def __init__(self, tokens):
        self.tokens = tokens
        self.i = 0
        self.functions = []

    def parse(self):
        self.scope(top=True)
        return self.functions

    def skip_block(self):
        """From just past a '{' to just past its '}'; returns the '}' token."""
        depth = 1
        while self.i < len(self.tokens):
            token = self.tokens[self.i]
            self.i += 1
            if token.text == "{":
                depth += 1
            elif token.text == "}":
                depth -= 1
                if depth == 0:
                    return token
        return self.tokens[-1] if self.tokens else Token("}", 0)

    def scope(self, top=False):
        """Declarations up to the scope's closing brace (or the end)."""
        decl = []
        parens = 0
        while self.i < len(self.tokens):
            token = self.tokens[self.i]
            self.i += 1
            text = token.text
            if text == "}" and parens == 0:
                if not top:
                    return
                decl = []
                continue
            if text in ("(", "["):
                parens += 1
            elif text in (")", "]"):
                parens = max(0, parens - 1)
            if parens > 0 or text in (")", "]"):
                decl.append(token)
                continue
            if text == ";":
                decl = []
                continue
            if text == ":" and len(decl) == 1 and decl[0].text in ACCESS:
                decl = []
                continue
            if text != "{":
                decl.append(token)
                continue
            self.open_brace(decl, token)
            decl = []

    def open_brace(self, decl, brace):
        kind = classify(decl)
        if kind in ("scope", "class"):
            self.scope()
        elif kind == "function":
            close = self.skip_block()
            name, line = function_name(decl)
            self.functions.append(Function(name, line, close.line - brace.line + 1))
        elif kind == "init-list":
            # A member initialised with braces: skip it, then go on to the body.
            self.skip_block()
            self.continue_init_list(decl)
        else:
            self.skip_block()

    def continue_init_list(self, decl):
        """After a braced member initialiser: more initialisers, then the body."""
        parens = 0
        while self.i < len(self.tokens):
            token = self.tokens[self.i]
            self.i += 1
            if token.text == "(":
                parens += 1
            elif token.text == ")":
                parens -= 1
            elif token.text == "{" and parens == 0:
                previous = decl[-1].text if decl else ""
                if previous in (")", "}"):
                    close = self.skip_block()
                    name, line = function_name(decl)
                    self.functions.append(Function(name, line, close.line - token.line + 1))
                    return
                self.skip_block()
                decl.append(Token("}", token.line))
                continue
            decl.append(token)


def top_level(decl):
    """The declaration's tokens outside any parentheses, each with its index."""
    depth = 0
    for index, token in enumerate(decl):
        if token.text in ("(", "["):
            depth += 1
        elif token.text in (")", "]"):
            depth -= 1
        elif depth == 0:
            yield index, token


def classify(decl):
    texts = [t.text for t in decl]
    if not texts or "namespace" in texts or texts == ["extern", '""']:
        return "scope"
    if texts[0] in CONTROL:
        return "block"
    # Drop a leading template header: its 'class' names a parameter.
    start = 0
    if texts[0] == "template":
        depth = 0
        for index, token in top_level(decl):
            if token.text == "<":
                depth += 1
            elif token.text == ">":
                depth -= 1
                if depth == 0:
                    start = index + 1
                    break
    body = texts[start:]
    head = [t for t in body if t not in ("typedef", "export", "inline")]
    if head and head[0] in TYPE_KEYWORDS:
        return "enum" if head[0] == "enum" else "class"
    params = parameter_list(decl)
    if params is None:
        return "initializer"
    # `auto f = [](...) {`: a variable, whatever its initialiser holds.
    if any(t.text == "=" for t in decl[start:params]) and "operator" not in texts[start:params]:
        return "initializer"
    top = list(top_level(decl[start:]))
    # A constructor's initialiser list: the brace after `member` or
    # `Type<...>` initialises that member; after ')' or '}' it is the body.
    colon = next((index for index, t in top if t.text == ":"), None)
    if colon is not None and decl[-1].text not in (")", "}"):
        return "init-list"
    return "function"


def parameter_list(decl):
    """The index of the '(' that opens the parameters, or None. Template
    arguments (`std::function<void()>`) and attribute-like groups
    (`noexcept(...)`, `alignas(...)`) do not count."""
    texts = [t.text for t in decl]
    parens = angles = 0
    for index, text in enumerate(texts):
        previous = texts[index - 1] if index else ""
        if text in ("(", "["):
            if text == "(" and parens == 0 and angles == 0 and index:
                operator_call = previous == "operator" and texts[index + 1 : index + 2] == [")"]
                if not operator_call and previous not in NOT_A_NAME and re.fullmatch(r"[A-Za-z_]\w*", previous):
                    return index
                if "operator" in texts[:index] and previous != "operator":
                    return index  # `operator==(`, `operator()(`
            parens += 1
        elif text in (")", "]"):
            parens -= 1
        elif parens == 0 and text == "<" and previous != "operator":
            angles += 1
        elif parens == 0 and text == ">" and angles > 0:
            angles -= 1
    return None


def function_name(decl):
    texts = [t.text for t in decl]
    index = parameter_list(decl)
    if index is None:
        return (texts[0] if texts else "?"), (decl[0].line if decl else 0)
    if "operator" in texts[:index]:
        at = texts.index("operator")
        return qualified(decl, at, "".join(texts[at:index])), decl[at].line
    word = texts[index - 1]
    if re.fullmatch(r"[A-Z_]*TEST[A-Z_]*", word):
        close = texts.index(")", index)
        arguments = "".join(t + " " if t == "," else t for t in texts[index + 1 : close])
        return f"{word}({arguments})", decl[index].line
    return qualified(decl, index - 1, word), decl[index - 1].line


def qualified(decl, at, name):
    """The name at decl[at] with the `A::B::` and `~` written before it."""
    prefix = []
    j = at - 1
    if j >= 0 and decl[j].text == "~":
        prefix.insert(0, "~")
        j -= 1
    while j >= 1 and decl[j].text == "::" and re.fullmatch(r"[A-Za-z_]\w*", decl[j - 1].text):
        prefix[0:0] = [decl[j - 1].text, "::"]
        j -= 2
    return "".join(prefix) + name


def long_functions(source):
    functions = Parser(tokenize(source)).parse()
    return [f for f in functions if f.lines > LIMIT]


def tracked_sources():
    listed = subprocess.run(
        ["git", "ls-files", "-z", "src/*.cpp", "src/*.hpp", "tools/*.cpp", "tools/*.hpp", "tests/*.cpp", "tests/*.hpp",
         "bench/*.cpp"],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return [name for name in listed.split("\0") if name]


def main(argv):
    files = argv[1:] or tracked_sources()
    found = 0
    for name in files:
        for function in long_functions(Path(name).read_text(encoding="utf-8")):
            print(f"{name}:{function.line}: {function.name} is {function.lines} lines (limit {LIMIT})")
            found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
