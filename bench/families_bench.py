"""compile() on input families with many diagnostics or odd text, each at two sizes a factor 4
apart: the time ratio shows whether a family grows linearly (about 4) or worse.

usage: ./dev run python3 bench/families_bench.py [SCALE]   (SCALE multiplies the sizes, default 1)
"""

import sys
import time

from ostrel._compiler.core import Config, compile

# name -> (piece repeated, base count, input mode)
FAMILIES = {
    "stray closers": ("}\n", 100_000, "script"),
    "arrows": ("=> ", 20_000, "script"),
    "underscores": ("_ ", 20_000, "script"),
    "broken lets": ("let a = ) ;\n", 5_000, "script"),
    "unclosed lets": ("let (", 5_000, "script"),
    "ordinals": ("1st ", 60_000, "script"),
    "lone carriage returns": ("a;\r", 80_000, "script"),
    "snowmen": ("\u2603", 80_000, "script"),
    "no-break spaces": ("a\u00a0", 80_000, "script"),
    "assignment chain": ("a = ", 25_000, "script"),
    "closer after operator": ("a + ) ", 20_000, "script"),
    "closer after keyword": ("if ] ", 20_000, "script"),
    "closer after opener": ("( ] ", 20_000, "script"),
    "run of commas": (",", 80_000, "script"),
    "run of dots": (". ", 40_000, "script"),
    "unclosed brackets": ("[a, ", 10_000, "script"),
    "unclosed records": ("(a: ", 10_000, "script"),
    "unclosed strings": ("\"a\n", 40_000, "script"),
    "control characters": ("\x01\x02 ", 40_000, "script"),
    "template dollars": ("$ $x ${", 20_000, "template"),
    "long line": ("a + ", 100_000, "script"),
}


def timed(script, config):
    best = float("inf")
    for _ in range(2):
        start = time.perf_counter()
        compile(script, config)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    scale = float(sys.argv[1]) if len(sys.argv) > 1 else 1
    print(f"{'family':<24} {'small KB':>9} {'seconds':>9} {'large KB':>9} {'seconds':>9} {'ratio':>6}")
    for name, (piece, count, mode) in FAMILIES.items():
        config = Config(input_mode=mode)
        small = piece * int(count * scale)
        large = piece * int(count * scale * 4)
        t_small, t_large = timed(small, config), timed(large, config)
        print(f"{name:<24} {len(small.encode()) / 1024:>9.0f} {t_small:>9.4f} {len(large.encode()) / 1024:>9.0f}"
              f" {t_large:>9.4f} {t_large / t_small:>6.1f}")


if __name__ == "__main__":
    main()
