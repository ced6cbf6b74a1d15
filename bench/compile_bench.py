"""compile() end to end from Python: throughput and peak memory over generated scripts.

usage: ./dev run python3 bench/compile_bench.py [MAX_MB]   (default 32)
Each size runs in a fresh child process so that its peak resident memory is its own: the peak of
one compile, the result included (taken before any repeat, and a repeat runs only once the previous
result is gone). "result MB" is what the returned objects hold: the list of ints and the bytes.
"""

import subprocess
import sys
import textwrap

CHILD = textwrap.dedent(
    """
    import resource, sys, time
    from ostrel._compiler.core import Config, compile
    size = int(sys.argv[1])
    unit = "let mut a{0} = {0} + {0} * 2 - b.c{0};\\nmut_{0} = a{0} ^ 2 / 3;\\na{0} += x{0}.y ?? 1;\\n"
    parts, total, i = [], 0, 0
    while total < size:
        part = unit.format(i)
        parts.append(part)
        total += len(part)
        i += 1
    script = "".join(parts)
    config = Config()
    base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    data, numbers = compile(script, config)
    best = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    ints = {id(n): sys.getsizeof(n) for n in numbers if not -5 <= n <= 256}  # cached ints are shared
    result = sys.getsizeof(numbers) + sum(ints.values()) + (0 if data is None else sys.getsizeof(data))
    records = len(numbers) // 5
    del data, numbers, ints
    for _ in range(2 if size < 8 << 20 else 0):
        start = time.perf_counter()
        compile(script, config)
        best = min(best, time.perf_counter() - start)
    print(len(script), best, base, peak, records, result)
    """
)


def main():
    max_mb = float(sys.argv[1]) if len(sys.argv) > 1 else 32
    limit = int(max_mb * (1 << 20))
    sizes = [1024 << (2 * k) for k in range(16) if 1024 << (2 * k) < limit] + [limit]
    print(
        f"{'source':>10} {'seconds':>9} {'MB/s':>8} {'peak RSS MB':>12} {'over base':>10} {'per byte':>9}"
        f" {'result MB':>10} {'diagnostics':>12}"
    )
    for size in sizes:
        out = subprocess.run([sys.executable, "-c", CHILD, str(size)], capture_output=True, text=True, check=True)
        length, seconds, base, peak, diagnostics, result = out.stdout.split()
        length, seconds, over = int(length), float(seconds), (int(peak) - int(base)) * 1024
        print(
            f"{length:>10} {seconds:>9.4f} {length / seconds / 1e6:>8.1f} {int(peak) / 1024:>12.1f}"
            f" {over / 2**20:>10.1f} {over / length:>9.1f} {int(result) / 2**20:>10.1f} {diagnostics:>12}"
        )


if __name__ == "__main__":
    main()
