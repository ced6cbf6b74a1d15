"""The compile pipeline end to end: result shape, the serialised image, the order of diagnostics
across the passes, when bytes are withheld, top-level recovery, and template input."""

import collections
import concurrent.futures
import struct
import sys

import pytest

from compile_helpers import SOURCE_MAP, constant_key, record, records, run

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


SAMPLE_PROGRAM = """fn area(shape) {
  match shape {
    case (kind: "square", side: s) { s * s }
    case (kind: "rect", w, h) if w > 0 { w * h }
    case _ { 0 }
  }
}
let mut total = 0;
for s in [(kind: "square", side: 2), (kind: "rect", w: 3, h: 4)] { total += area(s); }
let [first, ..rest] = [1, 2, 3];
print("total ${total}, first $first");
"""

SAMPLE_LISTING = (
    "Func 0 0 23; Func 1 1 20; Constant 3 0; Assign 2 0; IfNot 3; IsRecord 3 1; Constant 6 1; Has 5 1 2; "
    "If 5; Get 7 1 2; Constant 8 3; Same 5 8 7; Else; IfEnd; And 3 3 5; Has 5 1 4; If 5; Get 9 1 4; "
    "Constant 5 5; Assign 4 9; Else; Assign 4 0; IfEnd; And 3 3 5; If 3; Length 10 1; Eq 3 10 6; IfEnd; "
    "If 3; Mul 2 4 4; IfEnd; IfEnd; IfNot 3; IsRecord 3 1; Constant 14 6; Has 13 1 2; If 13; Get 15 1 2; "
    "Constant 16 7; Same 13 16 15; Else; IfEnd; And 3 3 13; HasIndex 13 1 1; If 13; GetIndex 17 1 1; "
    "Constant 13 5; Assign 11 17; Else; Assign 11 0; IfEnd; And 3 3 13; HasIndex 13 1 2; If 13; "
    "GetIndex 18 1 2; Constant 13 5; Assign 12 18; Else; Assign 12 0; IfEnd; And 3 3 13; If 3; "
    "Length 19 1; Eq 3 19 14; IfEnd; If 3; Constant 20 8; Gt 3 11 20; IfEnd; If 3; Mul 2 11 12; IfEnd; "
    "IfEnd; IfNot 3; Constant 3 5; If 3; Constant 2 8; IfEnd; IfEnd; Return 2; FuncEnd; Constant 2 8; "
    "Constant 7 3; Constant 8 1; Record 6; Field 2 7; Field 4 8; Freeze; Constant 10 7; Constant 11 6; "
    "Constant 12 9; Record 9; Field 2 10; Field 10 11; Field 11 12; Freeze; Array 5; Item 6; Item 9; "
    "Freeze; LoopFor 5 5 0; Assign 2 1; GetUpvalue 3 1 2; GetUpvalue 5 1 1; CallDyn 4 5 1 2 0; "
    "Add 3 3 4; SetUpvalue 3 1 2; LoopEnd; Constant 14 12; Constant 15 1; Constant 16 6; Array 13; "
    "Item 14; Item 15; Item 16; Freeze; IsArray 17 13; If 17; GetIndex 18 13 0; Assign 3 18; "
    "SliceEnd 19 13 1; Assign 4 19; Else; Assign 3 0; Assign 4 0; IfEnd; Constant 21 13; Assign 22 2; "
    "Constant 23 14; Concat 20 4 21 22 23 3; Call 0 15 1 20 0; Return 0; FuncEnd"
).split("; ")


def test_a_program_using_the_whole_language_compiles_with_its_bytes(core):
    result = run(core, SAMPLE_PROGRAM)
    assert result.without_source_map() == records(SAMPLE_PROGRAM, [(4001, "..«rest»")])
    assert result.listing() == SAMPLE_LISTING
    constants = [False, 2.0, "kind", "square", "side", True, 3.0, "rect", 0.0, 4.0, "w", "h", 1.0, "total ",
                 ", first ", "print"]
    assert result.constants() == [constant_key(c) for c in constants]
    assert len(result.source_map()) == len(SAMPLE_LISTING)


def test_the_diagnostics_list_grows_and_shrinks_like_any_list(core):
    # Large enough that the list holds thousands of slots; every change is mirrored on a copy.
    numbers = core.compile(SAMPLE_PROGRAM * 20, core.Config())[1]
    copy = list(numbers)
    for change in (
        lambda items: items.extend(range(len(items))),
        lambda items: items.insert(0, -1),
        lambda items: items.__delitem__(slice(3, None, 2)),
        lambda items: items.append(items.pop(7)),
        lambda items: items.sort(),
        lambda items: items.__delitem__(slice(None)),
        lambda items: items.extend([1, 2, 3]),
    ):
        change(numbers)
        change(copy)
        assert numbers == copy


def test_every_int_of_the_diagnostics_list_counts_the_slots_holding_it(core):
    # Past line 256 and column 256 the ints are made for the list and shared between neighbouring
    # slots; each must hold exactly one reference per slot, or freeing the list would free too
    # much or leak. Errors mix other codes among the source-map records.
    line = "let a = 1; " * 30 + "@ let b = 2;"
    numbers = core.compile("\n".join([line] * 300), core.Config())[1]
    assert max(numbers[1::5]) > 256 and max(numbers[::5]) > 256
    mortal = {id(n): n for n in numbers if not sys._is_immortal(n)}
    mortal["probe"] = int("123456")  # held by nothing else: the figure for no slot

    def beyond(slots):
        return {sys.getrefcount(n) - slots[key] for key, n in mortal.items()}

    held = beyond(collections.Counter(id(n) for n in numbers))
    assert len(mortal) > 300 and len(held) == 1
    del numbers
    assert beyond(collections.Counter()) == held
