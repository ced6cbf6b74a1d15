"""Compile an Ostrel script and print its diagnostics.

usage: python3 examples/report.py [FILE]   (reads a small sample script without FILE)
"""

import sys

from ostrel._compiler.core import Config, compile, get_diagnostic_message

SAMPLE = """let greeting = "hello";
let unused = 1;
let mut total = greeting + 2;
total += 3
total
"""


def main():
    script = open(sys.argv[1], encoding="utf-8").read() if len(sys.argv) > 1 else SAMPLE
    data, numbers = compile(script, Config())
    print(f"bytecode: {'withheld' if data is None else f'{len(data)} bytes'}")
    for i in range(0, len(numbers), 5):
        line, column, end_line, end_column, code = numbers[i:i + 5]
        kind, name, message = get_diagnostic_message(code)
        if name == "SourceMap":
            continue
        print(f"{line}:{column}-{end_line}:{end_column} {kind} {name} ({code}): {message}")


if __name__ == "__main__":
    main()
