"""Compares two builds of the module: the bytes and diagnostics of every input must be identical.

usage: python3 bench/differential.py REFERENCE CANDIDATE [MORE_INPUT_DIRS...]

REFERENCE and CANDIDATE are folders that hold a built package (`ostrel/_compiler/core*.so`), such as
`build/dev/python`; inside `./dev` only the checkout is visible, so both must lie below it. To get a
reference from before a change:

    git worktree add build/reference HEAD && (cd build/reference && OSTREL_BUILD_DIR=build/ref ./dev build)
    ./dev run python3 bench/differential.py build/reference/build/ref/python build/dev/python build/fuzz/corpus

The inputs: every script of the Python test tables (the first text argument of each table row),
the fuzz seeds (and any further folders named, e.g. a fuzz corpus), generated programs that use the
whole language, and 3000 random token soups (seeded, the same every run), in both input modes. Each
build runs in a child process of its own.
"""

import hashlib
import importlib
import os
import pathlib
import pickle
import random
import subprocess
import sys
import textwrap

ROOT = pathlib.Path(__file__).resolve().parents[1]

CHILD = textwrap.dedent(
    """
    import hashlib, pickle, sys
    from ostrel._compiler.core import Config, compile
    inputs = pickle.load(sys.stdin.buffer)
    configs = {mode: Config(input_mode=mode) for mode in ("script", "template")}
    digests = []
    for script, mode in inputs:
        image, flat = compile(script, configs[mode])
        digest = hashlib.sha256()
        digest.update(b"-" if image is None else image)
        digest.update(repr(flat).encode())
        digests.append(digest.hexdigest())
    pickle.dump(digests, sys.stdout.buffer)
    """
)


def table_scripts():
    """The first text argument of every row of every table in the Python tests."""
    sys.path.insert(0, str(ROOT / "tests" / "python"))
    scripts = set()
    for path in sorted((ROOT / "tests" / "python").glob("test_*.py")):
        module = importlib.import_module(path.stem)
        for value in vars(module).values():
            if not isinstance(value, (list, tuple, dict)):
                continue
            rows = value.values() if isinstance(value, dict) else value
            for row in rows:
                first = getattr(row, "values", row)
                if isinstance(first, (list, tuple)) and first and isinstance(first[0], str):
                    scripts.add(first[0])
    return sorted(scripts)


def file_inputs(folders):
    texts = []
    for folder in folders:
        for path in sorted(pathlib.Path(folder).rglob("*")):
            if path.is_file():
                texts.append(path.read_bytes().decode("utf-8", errors="replace"))
    return texts


def generated_programs():
    unit = textwrap.dedent(
        """
        fn f{0}(a, [b, ..c], (k: d)) {{
          let mut t = 0;
          for x in 1..{0} {{ t += x * a; if x > 3 {{ break; }} }}
          while t < 100 {{ t = t + b ?? 1; }} else {{ nil }}
          match d {{ case (v: 1) {{ "one" }} case [p, q] if p > q {{ "$p$(q:02)" }} case _ {{ t }} }}
        }}
        let r{0} = (a: 1, b: [1, 2, ..xs], :y, "k": f{0}(1, ..ys), {{"j": 2}}.j);
        print("value ${{r{0}.a}} and $(r{0}.b[0]) of ${{ f{0}(r{0}, [1], (k: 1)) }}");
        """
    )
    return ["".join(unit.format(i) for i in range(count)) for count in (1, 10, 200)]


SOUP_PIECES = (
    "let", "mut", "const", "fn", "return", "break", "continue", "if", "else", "for", "in", "while", "match",
    "case", "is", "not", "and", "or", "nil", "true", "false", "pub", "mod", "x", "y", "_", "@k", "f", "1", "2.5",
    "0x1f", "1st", "\"s\"", "'t'", "\"a$x b\"", "\"$(y:02)\"", "\"${ f(1) }\"", "@\"r\"@", "(", ")", "[", "]",
    "{", "}", ",", ";", ":", ".", "..", "..<", "...", "=", "+=", "&&=", "??=", "+", "-", "*", "/", "^", "??", "==",
    "<", ">=", "!", "?", "=>", "->", "$", "\n", " ", "\t", "\u00a0", "\u2603", "#c\n", "\r",
)


def token_soups(count=3000, seed=20261216):
    generator = random.Random(seed)
    return ["".join(generator.choice(SOUP_PIECES) + generator.choice(("", " ")) for _ in range(generator.randint(1, 40)))
            for _ in range(count)]


def run_build(package, inputs):
    env = {**os.environ, "PYTHONPATH": str(pathlib.Path(package).resolve())}
    done = subprocess.run([sys.executable, "-c", CHILD], input=pickle.dumps(inputs), capture_output=True, env=env,
                          check=False)
    if done.returncode != 0:
        sys.exit(f"build {package} failed:\n{done.stderr.decode(errors='replace')[-2000:]}")
    return pickle.loads(done.stdout)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    reference, candidate, *folders = sys.argv[1:]
    texts = table_scripts() + file_inputs([ROOT / "tests" / "fuzz" / "seeds", *folders]) + generated_programs()
    texts += token_soups()
    inputs = [(text, mode) for text in texts for mode in ("script", "template")]
    expected = run_build(reference, inputs)
    found = run_build(candidate, inputs)
    differing = [i for i, (a, b) in enumerate(zip(expected, found)) if a != b]
    for i in differing[:20]:
        script, mode = inputs[i]
        print(f"differs ({mode}): {script[:120]!r}")
    print(f"{len(inputs) - len(differing)} passed, {len(differing)} failed")
    sys.exit(1 if differing else 0)


if __name__ == "__main__":
    main()
