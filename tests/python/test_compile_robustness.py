"""No input may crash or hang the interpreter; deep inputs end in a whole-pass failure."""

import subprocess
import sys
import textwrap

import pytest

LEXER_ERROR = 1002
PARSER_ERROR = 1003

DEEP = 100_000

# name -> (script, code expected among the diagnostics)
DEEP_INPUTS = {
    "parens": ("(" * DEEP + "1" + ")" * DEEP, PARSER_ERROR),
    "brackets": ("[" * DEEP, PARSER_ERROR),
    "braces": ("{" * DEEP + "}" * DEEP, PARSER_ERROR),
    "prefix": ("-" * DEEP + "1", PARSER_ERROR),
    "not": ("!" * DEEP + "x", PARSER_ERROR),
    "conditionals": ("a ? " * DEEP + "b" + " : c" * DEEP, PARSER_ERROR),
    "ifs": ("if a { " * DEEP + "1" + " }" * DEEP, PARSER_ERROR),
    "else_if": ("if a { 1 }" + " else if a { 1 }" * DEEP, PARSER_ERROR),
    "sum": ("a" + "+a" * DEEP, PARSER_ERROR),
    "calls": ("f" + "()" * DEEP, PARSER_ERROR),
    "interpolations": ('"${' * DEEP + "x" + '}"' * DEEP, LEXER_ERROR),
    "template": ("${" * DEEP, None),
}

CHILD = textwrap.dedent(
    """
    import sys, threading
    from ostrel._compiler.core import Config, compile
    script = sys.stdin.read()
    mode = sys.argv[1]
    results = []
    def run():
        results.append(compile(script, Config(input_mode=mode)))
    # A thread with the default stack size: the tightest place a caller may compile from.
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    data, numbers = results[0]
    print(data is None, ",".join(str(numbers[i]) for i in range(4, len(numbers), 5)))
    """
)


def _compile_in_child(script, mode="script"):
    child = subprocess.run(
        [sys.executable, "-c", CHILD, mode], input=script, capture_output=True, text=True, timeout=120
    )
    assert child.returncode == 0, child.stderr[-2000:]
    withheld, codes = child.stdout.split()
    return withheld == "True", [int(code) for code in codes.split(",") if code]


@pytest.mark.parametrize("name", sorted(DEEP_INPUTS))
def test_deep_input_does_not_crash(name):
    script, expected = DEEP_INPUTS[name]
    mode = "template" if name == "template" else "script"
    withheld, codes = _compile_in_child(script, mode)
    if expected is not None:
        assert withheld
        assert expected in codes


@pytest.mark.parametrize(
    "script",
    [
        "a" + "+a" * 3000,
        "f" + "()" * 3000,
        "if a { 1 }" + " else if a { 1 }" * 2000,
        "x" + ".y" * 3000,
    ],
    ids=["sum", "calls", "else_if", "fields"],
)
def test_long_flat_chains_still_parse(script):
    _, codes = _compile_in_child(script)
    assert PARSER_ERROR not in codes and LEXER_ERROR not in codes
