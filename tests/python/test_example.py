"""The example program: its sample compiles, and its own listing reads the bytes as the test
decoder does."""

import importlib.util
import pathlib

from compile_helpers import run

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "report.py"


def load_example():
    spec = importlib.util.spec_from_file_location("report_example", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_the_sample_compiles_and_its_listing_matches_the_decoder(core):
    example = load_example()
    wide = " ".join(f"let a{i} = {i};" for i in range(300)) + " f(a299, ..a1)"
    for script in (example.SAMPLE, wide):
        result = run(core, script)
        assert result.image is not None
        assert example.listing(result.image) == [line.replace("/w", "/wide", 1) for line in result.listing()]


def test_the_example_layouts_and_the_decoder_layouts_are_the_op_table(core):
    from op_layouts import LAYOUTS

    assert list(LAYOUTS) == list(core.op_codes())
    written = {name: layout for name, layout in LAYOUTS.items() if layout is not None}
    assert load_example().OPERANDS == written
    # A few layouts as the instruction table lists them.
    assert [LAYOUTS[name] for name in ("Concat", "Omit", "Call", "GetUpvalue", "Field", "Freeze", "Noop")] == [
        "RP*R", "RRP*P", "RPP*RP*P", "RPR", "PR", "", None]
