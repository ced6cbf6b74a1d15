"""compile() end to end from Python: throughput (first run and warm) and peak memory over generated scripts.

usage: ./dev run python3 bench/compile_bench.py [MAX_MB] [--whole]   (default 64)
Sizes run from 1 KB to MAX_MB, each in a fresh child process so that its first run and its peak
resident memory are its own. "first" is the first compile of the process; "warm" the best of the
repeats that follow (as many as fit in about half a second, at least two). The peak is that of
the first compile, the result included (taken before any repeat, and a repeat runs only once the
previous result is gone). "result MB" is what the returned objects hold: the list of ints and the
bytes. The last lines give the cost per byte at the largest size over that at 1 MB (1.0 is flat).
The default script is assignments and arithmetic; --whole uses the program of lua_compare.py
(functions, loops, `match`, records, arrays, calls, interpolation).
"""

import subprocess
import sys
import textwrap

SIMPLE_UNIT = "let mut a{0} = {0} + {0} * 2 - b.c{0};\nmut_{0} = a{0} ^ 2 / 3;\na{0} += x{0}.y ?? 1;\n"

CHILD = textwrap.dedent(
    """
    import resource, sys, time
    from ostrel._compiler.core import Config, compile
    size = int(sys.argv[1])
    unit = sys.stdin.read()
    parts, total, i = [], 0, 0
    while total < size:
        part = unit.format(i)
        parts.append(part)
        total += len(part)
        i += 1
    script = "".join(parts)
    del parts
    config = Config()
    base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    data, numbers = compile(script, config)
    first = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    ints = {id(n): sys.getsizeof(n) for n in numbers if not -5 <= n <= 256}  # cached ints are shared
    result = sys.getsizeof(numbers) + sum(ints.values()) + (0 if data is None else sys.getsizeof(data))
    records = len(numbers) // 5
    del data, numbers, ints
    warm, spent, runs = float("inf"), 0.0, 0
    while runs < 2 or (spent < 0.5 and runs < 200):
        start = time.perf_counter()
        compile(script, config)
        took = time.perf_counter() - start
        warm, spent, runs = min(warm, took), spent + took, runs + 1
    print(len(script), first, warm, base, peak, records, result)
    """
)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if "--whole" in sys.argv[1:]:
        from lua_compare import OSTREL_UNIT as unit
    else:
        unit = SIMPLE_UNIT
    max_mb = float(args[0]) if args else 64
    limit = int(max_mb * (1 << 20))
    sizes = [1024 << (2 * k) for k in range(16) if 1024 << (2 * k) < limit] + [limit]
    print(
        f"{'source':>10} {'first s':>9} {'MB/s':>7} {'warm s':>9} {'MB/s':>7} {'peak RSS MB':>12}"
        f" {'over base':>10} {'per byte':>9} {'result MB':>10} {'diagnostics':>12}"
    )
    per_byte = {}
    for size in sizes:
        out = subprocess.run(
            [sys.executable, "-c", CHILD, str(size)], input=unit, capture_output=True, text=True, check=True
        )
        length, first, warm, base, peak, diagnostics, result = out.stdout.split()
        length, first, warm, over = int(length), float(first), float(warm), (int(peak) - int(base)) * 1024
        per_byte[size] = (first / length, warm / length)
        print(
            f"{length:>10} {first:>9.4f} {length / first / 1e6:>7.1f} {warm:>9.4f} {length / warm / 1e6:>7.1f}"
            f" {int(peak) / 1024:>12.1f} {over / 2**20:>10.1f} {over / length:>9.1f} {int(result) / 2**20:>10.1f}"
            f" {diagnostics:>12}"
        )
    reference = 1 << 20
    if reference in per_byte and sizes[-1] != reference:
        first_ratio = per_byte[sizes[-1]][0] / per_byte[reference][0]
        warm_ratio = per_byte[sizes[-1]][1] / per_byte[reference][1]
        print(f"cost per byte at {sizes[-1] >> 20} MB over 1 MB: first {first_ratio:.2f}, warm {warm_ratio:.2f}")


if __name__ == "__main__":
    main()
