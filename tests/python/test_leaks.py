"""Repeated calls on every path must not keep references or memory."""

import gc
import sys
import tracemalloc

import pytest


def _calls(core):
    config = core.Config()
    script = "let x = 1;"

    def each():
        for call in (
            lambda: core.get_diagnostic_message(1007),
            lambda: core.get_diagnostic_message(code=2001),
            lambda: core.get_diagnostic_message(0),
            lambda: core.get_diagnostic_message(-1),
            lambda: core.get_diagnostic_message(1.5),
            lambda: core.op_codes(),
            lambda: core.Config(input_mode="template", other=1),
            lambda: core.Config(input_mode="nope"),
            lambda: core.Config(1),
            lambda: core.compile(script, config),
            lambda: core.compile(script, config=config),
            lambda: core.compile("let x = 1;\nx = 2;\n@ y", config),  # errors among source-map records
            lambda: core.compile(1, config),
            lambda: core.compile(script, object()),
            lambda: core.compile(script),
            lambda: core.compile(script, config, 3),
            lambda: core.compile("\ud800", config),
        ):
            try:
                call()
            except Exception:
                pass

    return config, script, each


def test_no_references_are_kept(core):
    config, script, each = _calls(core)
    each()
    before = (sys.getrefcount(config), sys.getrefcount(script))
    for _ in range(200):
        each()
    assert (sys.getrefcount(config), sys.getrefcount(script)) == before


@pytest.mark.skipif(sys.flags.dev_mode, reason="allocator debugging changes the figures")
def test_memory_does_not_grow(core):
    _, _, each = _calls(core)
    for _ in range(50):
        each()
    gc.collect()
    tracemalloc.start()
    try:
        for _ in range(200):
            each()
        gc.collect()
        first, _ = tracemalloc.get_traced_memory()
        for _ in range(2000):
            each()
        gc.collect()
        second, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    # A leaked object per call would add tens of kilobytes over 2000 rounds.
    assert second - first < 16 * 1024
