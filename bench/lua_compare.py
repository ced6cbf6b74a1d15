"""compile() against Lua 5.4's `load` and CPython's `compile()` on equivalent generated programs that
use functions, loops, `match`, records, arrays, calls and interpolation.

usage: ./dev run python3 bench/lua_compare.py [MB ...]   (default 1 8)
Each figure is the best of 5 runs in one process, with the first run beside it. Lua is timed inside
its own process (`os.clock` around `load`), without reading the file; it is skipped when `lua5.4`
is missing. The last column is the peak resident memory of one compile, the Python result included,
over the source size, measured in a fresh child process.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

from ostrel._compiler.core import Config, compile as ostrel_compile

OSTREL_UNIT = textwrap.dedent(
    """\
    fn area{0}(shape, scale) {{
      let mut total = 0;
      for i in 1..scale {{ total += i * 2; if total > 100 {{ break; }} }}
      while total < 10 {{ total = total + 1; }}
      match shape {{
        case (kind: "square", side: s) {{ s * s + total }}
        case (kind: "rect", w, h) if w > 0 {{ w * h }}
        case _ {{ 0 }}
      }}
    }}
    let shapes{0} = [(kind: "square", side: {0}), (kind: "rect", w: 3, h: 4), (kind: "none")];
    let mut sum{0} = 0;
    for s in shapes{0} {{ sum{0} += area{0}(s, {0}); }}
    print("sum ${{sum{0}}} of $(shapes{0}[0].kind) and {0}");
    """
)

LUA_UNIT = textwrap.dedent(
    """\
    local function area{0}(shape, scale)
      local total = 0
      for i = 1, scale do total = total + i * 2; if total > 100 then break end end
      while total < 10 do total = total + 1 end
      if shape.kind == "square" then return shape.side * shape.side + total
      elseif shape.kind == "rect" and shape.w > 0 then return shape.w * shape.h
      else return 0 end
    end
    local shapes{0} = {{{{kind = "square", side = {0}}}, {{kind = "rect", w = 3, h = 4}}, {{kind = "none"}}}}
    local sum{0} = 0
    for _, s in ipairs(shapes{0}) do sum{0} = sum{0} + area{0}(s, {0}) end
    print("sum " .. tostring(sum{0}) .. " of " .. tostring(shapes{0}[1].kind) .. " and {0}")
    """
)

PYTHON_UNIT = textwrap.dedent(
    """\
    def area{0}(shape, scale):
        total = 0
        for i in range(1, scale):
            total += i * 2
            if total > 100:
                break
        while total < 10:
            total = total + 1
        match shape:
            case {{"kind": "square", "side": s}}:
                return s * s + total
            case {{"kind": "rect", "w": w, "h": h}} if w > 0:
                return w * h
            case _:
                return 0
    shapes{0} = [{{"kind": "square", "side": {0}}}, {{"kind": "rect", "w": 3, "h": 4}}, {{"kind": "none"}}]
    sum{0} = 0
    for s in shapes{0}:
        sum{0} += area{0}(s, {0})
    print(f"sum {{sum{0}}} of {{shapes{0}[0]['kind']}} and {0}")
    """
)

# Lua keeps at most 200 active locals, and 32767 in all, per function: its program is split into
# functions of a few units each, called in turn.
LUA_BLOCK = 40

LUA_TIMER = textwrap.dedent(
    """\
    local file = io.open(arg[1], "rb"); local source = file:read("a"); file:close()
    local first, best
    for _ = 1, 5 do
      local start = os.clock()
      local chunk, err = load(source)
      local took = os.clock() - start
      if not chunk then error(err) end
      first = first or took
      best = math.min(best or took, took)
    end
    print(first, best)
    """
)


def programs(size):
    ostrel, lua, python = [], [], []
    total, i = 0, 0
    while total < size:
        unit = OSTREL_UNIT.format(i)
        ostrel.append(unit)
        lua.append(("(function()\n" if i % LUA_BLOCK == 0 else "") + LUA_UNIT.format(i))
        if i % LUA_BLOCK == LUA_BLOCK - 1:
            lua.append("end)()\n")
        python.append(PYTHON_UNIT.format(i))
        total += len(unit)
        i += 1
    if i % LUA_BLOCK != 0:
        lua.append("end)()\n")
    return "".join(ostrel), "".join(lua), "".join(python)


def timed(run):
    times = []
    for _ in range(5):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return times[0], min(times)


def lua_times(source):
    lua = shutil.which("lua5.4")
    if lua is None:
        return None
    with tempfile.TemporaryDirectory() as folder:
        program, timer = os.path.join(folder, "program.lua"), os.path.join(folder, "timer.lua")
        with open(program, "w", encoding="utf-8") as out:
            out.write(source)
        with open(timer, "w", encoding="utf-8") as out:
            out.write(LUA_TIMER)
        done = subprocess.run([lua, timer, program], capture_output=True, text=True, check=True)
    first, best = done.stdout.split()
    return float(first), float(best)


MEMORY_CHILD = textwrap.dedent(
    """
    import resource, sys
    sys.path.insert(0, sys.argv[2])
    from lua_compare import programs
    from ostrel._compiler.core import Config, compile
    source = programs(int(sys.argv[1]))[0]
    config = Config()
    base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    result = compile(source, config)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print((peak - base) * 1024 / len(source))
    """
)


def memory_ratio(size):
    here = os.path.dirname(os.path.abspath(__file__))
    done = subprocess.run([sys.executable, "-c", MEMORY_CHILD, str(size), here], capture_output=True, text=True,
                          check=True)
    return float(done.stdout)


def main():
    sizes = [float(a) for a in sys.argv[1:]] or [1, 8]
    # Before this process grows: a child's peak starts from its parent's size at the fork.
    memory = [memory_ratio(int(mb * (1 << 20))) for mb in sizes]
    config = Config()
    print(f"{'MB':>6} {'ostrel first':>13} {'best':>8} {'lua first':>10} {'best':>8} {'cpython best':>13}"
          f" {'vs lua':>7} {'vs cpython':>11} {'memory/source':>14}")
    for mb, ratio in zip(sizes, memory):
        ostrel, lua, python = programs(int(mb * (1 << 20)))
        data, _ = ostrel_compile(ostrel, config)
        assert data is not None, "the generated program must compile without errors"
        o_first, o_best = timed(lambda: ostrel_compile(ostrel, config))
        p_first, p_best = timed(lambda: compile(python, "<generated>", "exec"))
        lua_result = lua_times(lua)
        l_first, l_best = lua_result if lua_result else (float("nan"), float("nan"))
        print(f"{len(ostrel) / 1e6:>6.1f} {o_first:>13.4f} {o_best:>8.4f} {l_first:>10.4f} {l_best:>8.4f}"
              f" {p_best:>13.4f} {l_best / o_best:>7.2f} {p_best / o_best:>11.2f}"
              f" {ratio:>14.1f}")


if __name__ == "__main__":
    main()
