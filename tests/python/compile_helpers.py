"""Helpers for tests that compile scripts: running `compile`, reading its result, and writing
expected diagnostics by marking the source text instead of counting offsets by hand."""

import bisect
import os
import struct
import subprocess
import sys
import textwrap

import pytest
from dataclasses import dataclass

from chunk_decoder import decode

SOURCE_MAP = 12000
MARK_OPEN, MARK_CLOSE = "«", "»"


@dataclass
class Result:
    image: bytes | None
    records: list  # (start line, start column, end line, end column, code)
    names: dict

    @property
    def chunk(self):
        assert self.image is not None, "no bytes were returned"
        return decode(self.image, self.names)

    def listing(self):
        return self.chunk.listing()

    def constants(self):
        return [constant_key(c) for c in self.chunk.constants]

    def source_map(self):
        return [r[:4] for r in self.records if r[4] == SOURCE_MAP]

    def without_source_map(self):
        return [r for r in self.records if r[4] != SOURCE_MAP]


def op_names(core):
    return {number: name for name, number in core.op_codes().items()}


def run(core, script, mode="script"):
    image, flat = core.compile(script, core.Config(input_mode=mode))
    assert isinstance(flat, list) and len(flat) % 5 == 0
    records = [tuple(flat[i:i + 5]) for i in range(0, len(flat), 5)]
    return Result(image, records, op_names(core))


def position(text, index):
    """1-based line and column (in code points) of the code-point index `index` of `text`. A line
    feed ends a line; a final line feed starts no new one, so the end of "a\n" is on line 1."""
    starts = [0] + [i + 1 for i, c in enumerate(text) if c == "\n" and i + 1 < len(text)]
    line = bisect.bisect_right(starts, index)
    return line, index - starts[line - 1] + 1


def span(script, marked):
    """`marked` is a piece of `script` with the wanted range between « and »; the piece must occur
    exactly once in the script. Returns code-point indexes (start, end)."""
    plain = marked.replace(MARK_OPEN, "").replace(MARK_CLOSE, "")
    assert script.count(plain) == 1, f"{plain!r} must occur exactly once in {script!r}"
    base = script.index(plain)
    start = marked.index(MARK_OPEN)
    end = marked.index(MARK_CLOSE) - 1
    return base + start, base + end


def record(script, code, where):
    """The encoded record of `code` over `where`: a marked piece of the script (see `span`),
    "end" for the empty range at the end of the script, or "start" for 0..0."""
    if where == "end":
        start = end = len(script)
    elif where == "start":
        start = end = 0
    else:
        start, end = span(script, where)
    return position(script, start) + position(script, end) + (code,)


def records(script, expected):
    return [record(script, code, where) for code, where in expected]


def number_bits(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def constant_key(value):
    """Floats compare by bit pattern, as the constant table does (0.0 and -0.0 differ, NaN equals
    itself); a bool is not a number here."""
    if isinstance(value, int) and not isinstance(value, bool):
        value = float(value)
    if isinstance(value, float):
        return ("number", struct.pack("<d", value).hex())
    return value


def is_error(code):
    return 1001 <= code <= 1998


def is_tag(code):
    return 10000 <= code <= 11998


# A module built with AddressSanitizer runs with its runtime preloaded; its frames are several
# times larger, so "the default stack" is a generous one there, as in the C++ tests.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

_CHILD = textwrap.dedent(
    """
    import sys, threading
    from ostrel._compiler.core import Config, compile
    script = eval(sys.stdin.read())
    for size in [int(s) for s in sys.argv[2:]]:
        results = []
        # 0: a thread with the default stack size, the tightest place a caller usually compiles from.
        threading.stack_size(size)
        thread = threading.Thread(target=lambda: results.append(compile(script, Config(input_mode=sys.argv[1]))))
        thread.start()
        thread.join()
        image, flat = results[0]
        print(image is not None, " ".join(str(c) for c in sorted({c for c in flat[4::5] if c != 12000})), flush=True)
    """
)


def compile_on_stacks(source_expression, mode, stack_sizes):
    """Compiles the script that the Python expression `source_expression` builds, in a child
    interpreter so that a crash shows as a failed test, once on a thread of each stack size (0:
    the default); returns a (has bytes, sorted distinct diagnostic codes other than the source
    map) pair per size."""
    default = 256 << 20 if SANITIZED else 0
    sizes = [str(size or default) for size in stack_sizes]
    done = subprocess.run([sys.executable, "-c", _CHILD, mode, *sizes], input=source_expression,
                          capture_output=True, text=True, timeout=600,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, (done.stdout[-500:], done.stderr[-2000:])
    results = []
    for line in done.stdout.splitlines():
        has_bytes, _, codes = line.strip().partition(" ")
        results.append((has_bytes == "True", [int(code) for code in codes.split()]))
    return results


def compile_in_child(source_expression, mode="script"):
    """compile_on_stacks on the default stack alone."""
    return compile_on_stacks(source_expression, mode, [0])[0]


def case(script, listing, constants=(), diagnostics=(), id=None, xfail=None):
    """A row of a lowering table: the whole listing ("Op a b; Op c"), the constants, and the
    diagnostics other than the source map as (code, marked piece) pairs."""
    marks = [pytest.mark.xfail(reason=xfail, strict=True)] if xfail else []
    return pytest.param(script, listing.split("; "), list(constants), list(diagnostics),
                        id=id or script, marks=marks)


def check(core, script, listing, constants, diagnostics):
    """Compiles a row of a lowering table. With an error among the diagnostics no bytes come
    back; the listing's length is still checked against the source-map records."""
    result = run(core, script)
    assert result.without_source_map() == records(script, diagnostics)
    assert len(result.source_map()) == len(listing), "one source-map record per instruction"
    assert not any(is_tag(r[4]) for r in result.records), "tags are off by default"
    if any(is_error(code) for code, _ in diagnostics):
        assert result.image is None
    else:
        assert result.image is not None
        assert result.listing() == listing
        assert result.constants() == [constant_key(c) for c in constants]
