"""The example program: its sample compiles, its own listing and constant table read the bytes as
the test decoder does, each instruction is shown beside the source its record covers, template mode
and files with errors print what they should."""

import importlib.util
import pathlib

import pytest

from compile_helpers import constant_key, run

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


def printed(capsys, *arguments):
    load_example().main(list(arguments))
    return capsys.readouterr().out.splitlines()


def test_template_mode_prints_the_constants_and_the_source_beside_each_instruction(capsys, tmp_path):
    path = tmp_path / "greeting.txt"
    path.write_text("Hi $name!", encoding="utf-8")
    assert printed(capsys, "--listing", "--template", str(path)) == [
        "bytecode: 57 bytes",
        "constants:",
        "    0  'Hi '",
        "    1  'name'",
        "    2  '!'",
        "instructions:",
        "    0  Func 0 0 4",
        "    1  Constant 2 0                Hi $name!",
        "    2  GetGlobal 3 1               name",
        "    3  Constant 4 2                Hi $name!",
        "    4  Concat 1 3 2 3 4            Hi $name!",
        "    5  Return 1",
        "    6  FuncEnd",
    ]
    # As a script the same text does not compile; the template sample compiles without a diagnostic.
    assert printed(capsys, str(path))[0] == "bytecode: none, an error was reported"
    (only,) = printed(capsys, "--template")
    assert only.startswith("bytecode: ") and only.endswith(" bytes")


def test_the_constant_table_is_the_decoders(core):
    example = load_example()
    script = "let (a: x, b, ..r) = v; [x, b, r, nil, true, false, 'é😀', 2.5, -0.0, 0, 1e300]"
    result = run(core, script)
    assert result.image is not None
    shown = example.constants(result.image)
    assert [constant_key(c) for c in shown] == result.constants()
    assert {type(c) for c in shown} == {str, tuple, bool, float}
    assert [example.constant_text(c) for c in shown[:3]] == ["'v'", "'a'", "ordinal 1"]


@pytest.mark.parametrize("script, mode, instruction, text", [
    # Columns count code points: the text after a character outside the BMP is still found.
    ('let s = "é😀"; s + "ü"', "script", "Constant 3 1", '"ü"'),
    ("let x = [\n  1,\n  2,\n];\nx", "script", "Item 4", "2,"),
    ("let x = [\n  1,\n  2,\n];\nx", "script", "Array 1", "["),
    # A text over several lines shows its first, one longer than the column is cut.
    ("Dear $name,\nbye", "template", "Constant 2 0", "Dear $name,…"),
    ('"' + "a" * 60 + '"', "script", "Constant 1 0", '"' + "a" * 38 + "…"),
    # An instruction of no particular source has an empty record.
    ("1", "script", "Func 0 0 1", ""),
])
def test_each_instruction_is_beside_the_text_of_its_record(core, script, mode, instruction, text):
    data, numbers = core.compile(script, core.Config(input_mode=mode))
    assert data is not None
    assert (instruction, text) in load_example().annotated_listing(script, data, numbers)


def test_a_file_with_errors_prints_its_diagnostics_and_no_listing(core, capsys, tmp_path):
    path = tmp_path / "broken.os"
    path.write_text("let x = ;\nlet y = 1", encoding="utf-8")
    assert printed(capsys, "--listing", str(path)) == [
        "bytecode: none, an error was reported",
        f"1:8-1:8 Error ExpressionExpected (1049): {core.get_diagnostic_message(1049)[2]}",
        f"2:10-2:10 Error MissingSemicolon (1031): {core.get_diagnostic_message(1031)[2]}",
        f"1:5-1:6 Hint UnusedLocalVariable (4001): {core.get_diagnostic_message(4001)[2]}",
        f"2:5-2:6 Hint UnusedLocalVariable (4001): {core.get_diagnostic_message(4001)[2]}",
    ]
