"""The compile pipeline end to end: result shape, the serialised image, the order of diagnostics
across the passes, when bytes are withheld, top-level recovery, and template input."""

import concurrent.futures
import struct

import pytest

from compile_helpers import SOURCE_MAP, record, records, run

SM = SOURCE_MAP


def test_empty_script(core):
    result = core.compile("", core.Config())
    assert isinstance(result, tuple) and len(result) == 2
    image, flat = result
    assert image == bytes.fromhex("0f000000 07000000 5d000000 60005f 00000000")
    assert flat == [1, 1, 1, 1, SM] * 3


def test_blank_and_comment_only_script(core):
    script = "  // nothing here\n\n"
    result = run(core, script)
    assert result.image == bytes.fromhex("0f000000 07000000 5d000000 60005f 00000000")
    # The script's Return and FuncEnd sit at the end of the end-of-input token, after the last line feed.
    assert result.records == [(1, 1, 1, 1, SM), (2, 2, 2, 2, SM), (2, 2, 2, 2, SM)]


def test_image_of_one_string_constant(core):
    image, _ = core.compile('"ab"', core.Config())
    code = bytes([93, 0, 0, 1, 38, 1, 0, 96, 1, 95])
    constants = bytes([5, 2, 0, 0, 0]) + b"ab"
    assert image == struct.pack("<II", 4 + len(code) + 4 + len(constants), len(code)) + code \
        + struct.pack("<I", len(constants)) + constants


def test_image_of_number_and_boolean_constants(core):
    image, _ = core.compile("1.5; true", core.Config())
    constants = bytes([4]) + struct.pack("<d", 1.5) + bytes([1])
    assert image.endswith(struct.pack("<I", len(constants)) + constants)


def test_diagnostics_come_lexer_first_then_tree_then_emitter(core):
    # The three reports lie in the opposite order in the source: the emitter's `?` first, the
    # parser's `..` next, the lexer's malformed literal last.
    script = "?b..1_"
    result = run(core, script)
    assert result.image is None
    assert result.records == records(script, [
        (1011, "«1_»"), (1008, "«..»"),
        (SM, "start"), (SM, "«b»"), (SM, "«1_»"), (SM, "«..»"), (1004, "«?»"), (SM, "end"), (SM, "end"),
    ])


def test_lexer_diagnostics_keep_token_order(core):
    script = "2_ + 1_"
    result = run(core, script)
    assert result.without_source_map() == records(script, [(1011, "«2_»"), (1011, "«1_»")])


@pytest.mark.parametrize("script, reports", [
    ("null", [(2001, "«null»")]),
    ("let x = 1;", [(4001, "«x»")]),
    ("a and b", [(4003, "«and»")]),
    ('a["x"..]', [(2004, '«"x"»')]),
    ("not x", [(4005, "«not»")]),
])
def test_bytes_are_kept_with_only_warnings_and_hints(core, script, reports):
    result = run(core, script)
    assert result.image is not None
    assert result.without_source_map() == records(script, reports)


@pytest.mark.parametrize("script, reports", [
    ("break;", [(1066, "«break;»")]),
    ("x; let x = 1;", [(1064, "«x»;"), (5001, "let «x»")]),
    ("null; global", [(2001, "«null»"), (1068, "«global»")]),
    ("1 +", [(1042, "«1 +»")]),
])
def test_an_error_withholds_the_bytes_but_not_the_source_map(core, script, reports):
    result = run(core, script)
    assert result.image is None
    assert result.without_source_map() == records(script, reports)
    source_map = result.source_map()
    assert source_map[0] == (1, 1, 1, 1) and source_map[-1] == record(script, SM, "end")[:4]


def test_top_level_recovery_skips_one_token_at_a_time(core):
    script = ") ] } const"
    result = run(core, script)
    assert result.image is None
    assert result.records == records(script, [
        (1045, "«)»"), (1044, "«]»"), (1043, "«}»"), (1008, "«const»"),
        (SM, "start"), (SM, "end"), (SM, "end"),
    ])


def test_expression_before_a_stray_token_gets_a_semicolon(core):
    script = "1 }"
    result = run(core, script)
    assert result.image is None
    assert result.records == records(script, [
        (1031, "1«»"), (1043, "«}»"), (SM, "start"), (SM, "«1»"), (SM, "end"), (SM, "end"),
    ])


def test_lines_and_columns_count_code_points(core):
    script = '"é€😀";\n  null'
    result = run(core, script)
    assert result.image is not None
    assert result.records == [
        (1, 1, 1, 1, SM), (1, 1, 1, 6, SM), (2, 3, 2, 7, SM), (2, 3, 2, 7, 2001), (2, 7, 2, 7, SM),
        (2, 7, 2, 7, SM),
    ]
    assert result.constants() == ["é€😀", "null"]


def test_one_config_gives_the_same_result_every_time(core):
    config = core.Config()
    script = "let a = 1; fn f() { a + b } a.c = null; -a"
    first = core.compile(script, config)
    assert first[0] is not None
    assert all(core.compile(script, config) == first for _ in range(3))


@pytest.mark.parametrize("text", [
    "",
    'say "hi" \\n @x $ ok',
    "let x = 1;\nnext line",
])
def test_template_is_one_string_value(core, text):
    result = run(core, text, mode="template")
    assert result.listing() == ["Func 0 0 1", "Constant 1 0", "Return 1", "FuncEnd"]
    assert result.constants() == [text]
    assert result.records == records(text, [(SM, "start"), (SM, text and f"«{text}»" or "start"),
                                            (SM, "end"), (SM, "end")])


def test_template_and_script_mode_differ(core):
    text = "let x = 1;"
    assert run(core, text, mode="template").without_source_map() == []
    assert run(core, text).without_source_map() == records(text, [(4001, "«x»")])


def test_threads_sharing_one_config_match_one_thread(core):
    config = core.Config()
    scripts = [f"let a{i} = {i}; fn f() {{ a{i} + x }} a{i}.k = null; -a{i}" for i in range(16)]
    scripts += [f"let a{i} = {i}; a{i} * {i} + nope{i}" for i in range(40)]
    scripts += ["?b..1_", "1 }", "mod m { pub let a = 1; }", "", ")", "let x = ;"]
    expected = [core.compile(s, config) for s in scripts]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        for _ in range(5):
            assert list(pool.map(lambda s: core.compile(s, config), scripts)) == expected
