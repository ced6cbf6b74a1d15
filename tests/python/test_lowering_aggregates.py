"""Records, arrays, calls, string calls and interpolated strings: script -> whole listing,
constants and diagnostics, through `compile`. Rows follow the style of test_lowering.py."""

import pytest

from compile_helpers import SOURCE_MAP, case, check, compile_in_child, records, run

RECORDS = [
    # Every value is computed before the record is built; field names come after the values.
    case("(1, 2, 3)",
         "Func 0 0 4; Constant 2 0; Constant 3 1; Constant 4 2; Record 1; FieldIndex 0 2; FieldIndex 1 3; "
         "FieldIndex 2 4; Freeze; Return 1; FuncEnd", [1.0, 2.0, 3.0]),
    case("(a: 1, 0: x, \"s d\": y)",
         "Func 0 0 4; Constant 2 0; GetGlobal 3 1; GetGlobal 4 2; Record 1; Field 3 2; FieldIndex 0 3; "
         "Field 4 4; Freeze; Return 1; FuncEnd", [1.0, "x", "y", "a", "s d"]),
    case("(a?: 1, 0?: x, \"s d\"?: y)",
         "Func 0 0 4; Constant 2 0; GetGlobal 3 1; GetGlobal 4 2; Record 1; FieldOpt 3 2; FieldOptIndex 0 3; "
         "FieldOpt 4 4; Freeze; Return 1; FuncEnd", [1.0, "x", "y", "a", "s d"]),
    # An unnamed field's ordinal is its place among the values: a computed key holds two.
    case("(a: 1, 2)", "Func 0 0 3; Constant 2 0; Constant 3 1; Record 1; Field 2 2; FieldIndex 1 3; Freeze; "
         "Return 1; FuncEnd", [1.0, 2.0, "a"]),
    case("(\"k$x\": 1, 2)",
         "Func 0 0 6; Constant 3 0; GetGlobal 4 1; Concat 2 2 3 4; Constant 5 2; Constant 6 3; Record 1; "
         "FieldDyn 2 5; FieldIndex 2 6; Freeze; Return 1; FuncEnd", ["k", "x", 1.0, 2.0]),
    case("(\"k$x\"?: 1)",
         "Func 0 0 5; Constant 3 0; GetGlobal 4 1; Concat 2 2 3 4; Constant 5 2; Record 1; FieldOptDyn 2 5; "
         "Freeze; Return 1; FuncEnd", ["k", "x", 1.0]),
    # Omitted keys are named by the variable, the field, or the literal index.
    case("(:x, ?:a.b, :a[0], :a[\"k\"], :a.0)",
         "Func 0 0 8; GetGlobal 2 0; GetGlobal 3 1; Get 3 3 2; GetGlobal 4 1; Constant 5 3; GetDyn 4 4 5; "
         "GetGlobal 6 1; Constant 7 4; GetDyn 6 6 7; GetGlobal 8 1; GetIndex 8 8 0; Record 1; Field 0 2; "
         "FieldOpt 2 3; Field 5 4; Field 4 6; Field 5 8; Freeze; Return 1; FuncEnd",
         ["x", "a", "b", 0.0, "k", "0"]),
    case("(..r, b: 2)", "Func 0 0 3; GetGlobal 2 0; Constant 3 1; Record 1; Spread 2; Field 2 3; Freeze; "
         "Return 1; FuncEnd", ["r", 2.0, "b"]),
    # Locals are fields in place; an unneeded record still builds into register 0.
    case("let v = 1; (v, v: v)", "Func 0 0 2; Constant 1 0; Record 2; FieldIndex 0 1; Field 1 1; Freeze; "
         "Return 2; FuncEnd", [1.0, "v"]),
    case("(a: 1);", "Func 0 0 1; Constant 1 0; Record 0; Field 1 1; Freeze; Return 0; FuncEnd", [1.0, "a"]),
    case("()", "Func 0 0 1; Record 1; Freeze; Return 1; FuncEnd"),
    # The braced form is a record too, with a hint.
    case("{\"a$x\": 1, \"b\": 2}",
         "Func 0 0 6; Constant 3 0; GetGlobal 4 1; Concat 2 2 3 4; Constant 5 2; Constant 6 3; Record 1; "
         "FieldDyn 2 5; Field 4 6; Freeze; Return 1; FuncEnd", ["a", "x", 1.0, 2.0, "b"],
         [(4006, "«{\"a$x\": 1, \"b\": 2}»")]),
]

# A key that cannot be inferred stops the record: no later field and no Freeze; later values are
# still computed.
BAD_OMITTED_KEYS = [
    case("(:f())", "Func 0 0 2; Call 2 0 0 0; Record 1; Return 1; FuncEnd", diagnostics=[(1069, "(:«f()»)")]),
    case("(:a[1.5], b: 1)", "Func 0 0 4; GetGlobal 2 0; Constant 3 1; GetDyn 2 2 3; Constant 4 2; Record 1; "
         "Return 1; FuncEnd", diagnostics=[(1069, "«a[1.5]»")]),
    case("(x: 1, :a[x])", "Func 0 0 4; Constant 2 0; GetGlobal 3 1; GetGlobal 4 2; GetDyn 3 3 4; Record 1; "
         "Field 3 2; Return 1; FuncEnd", diagnostics=[(1069, "«a[x]»")]),
    case("(:1)", "Func 0 0 2; Constant 2 0; Record 1; Return 1; FuncEnd", diagnostics=[(1069, "(:«1»)")]),
    case("(:-a)", "Func 0 0 3; GetGlobal 3 0; Neg 2 3; Record 1; Return 1; FuncEnd", diagnostics=[(1069, "«-a»")]),
]

ARRAYS = [
    case("[1, ..xs, 2]", "Func 0 0 4; Constant 2 0; GetGlobal 3 1; Constant 4 2; Array 1; Item 2; Spread 3; "
         "Item 4; Freeze; Return 1; FuncEnd", [1.0, "xs", 2.0]),
    case("[]", "Func 0 0 1; Array 1; Freeze; Return 1; FuncEnd"),
    case("[x];", "Func 0 0 1; GetGlobal 1 0; Array 0; Item 1; Freeze; Return 0; FuncEnd", ["x"]),
    # Integer literal bounds are immediates, both inclusive; no register is used.
    case("[1..3, 1..<3, -2..2]", "Func 0 0 1; Array 1; ItemRange 1 3; ItemRange 1 2; ItemRange -2 2; Freeze; "
         "Return 1; FuncEnd"),
    # `..<` takes 1 off the end before the narrow or wide form is chosen.
    case("[0..<-127, 0..<-128]", "Func 0 0 1; Array 1; ItemRange 0 -128; ItemRange/w 0 -129; Freeze; Return 1; "
         "FuncEnd"),
    case("[0..200]", "Func 0 0 1; Array 1; ItemRange/w 0 200; Freeze; Return 1; FuncEnd"),
    case("[-2147483648..-2147483648]",
         "Func 0 0 1; Array 1; ItemRange/w -2147483648 -2147483648; Freeze; Return 1; FuncEnd"),
    # An exclusive end at the smallest integer has no inclusive end: the range stays dynamic.
    case("[1..<-2147483648]", "Func 0 0 3; Constant 2 0; Constant 3 1; Array 1; ItemRangeExclusiveDyn 2 3; "
         "Freeze; Return 1; FuncEnd", [1.0, -2147483648.0]),
    case("[a..b]", "Func 0 0 3; GetGlobal 2 0; GetGlobal 3 1; Array 1; ItemRangeDyn 2 3; Freeze; Return 1; "
         "FuncEnd", ["a", "b"]),
    case("[1..<x]", "Func 0 0 3; Constant 2 0; GetGlobal 3 1; Array 1; ItemRangeExclusiveDyn 2 3; Freeze; "
         "Return 1; FuncEnd", [1.0, "x"]),
    case("[1.5..2, 1..inf]", "Func 0 0 5; Constant 2 0; Constant 3 1; Constant 4 2; Constant 5 3; Array 1; "
         "ItemRangeDyn 2 3; ItemRangeDyn 4 5; Freeze; Return 1; FuncEnd", [1.5, 2.0, 1.0, float("inf")]),
    # Literal bounds that are no numbers warn, start first; `nan` is no number here.
    case("[\"a\"..2]", "Func 0 0 3; Constant 2 0; Constant 3 1; Array 1; ItemRangeDyn 2 3; Freeze; Return 1; "
         "FuncEnd", ["a", 2.0], [(2004, "[«\"a\"»")]),
    case("[true..nan]", "Func 0 0 3; Constant 2 0; Constant 3 1; Array 1; ItemRangeDyn 2 3; Freeze; Return 1; "
         "FuncEnd", [True, float("nan")], [(2004, "«true»"), (2004, "«nan»")]),
]

CALLS = [
    # A global callee is called by name; its name constant follows the arguments'.
    case("f(1, ..xs, 2)", "Func 0 0 4; Constant 2 0; GetGlobal 3 1; Constant 4 2; Call 1 3 3 2 3 4 1 1; "
         "Return 1; FuncEnd", [1.0, "xs", 2.0, "f"]),
    case("f(..a, ..b)", "Func 0 0 3; GetGlobal 2 0; GetGlobal 3 1; Call 1 2 2 2 3 2 0 1; Return 1; FuncEnd",
         ["a", "b", "f"]),
    case("f();", "Func 0 0 0; Call 0 0 0 0; Return 0; FuncEnd", ["f"]),
    case("global.g(1)", "Func 0 0 2; Constant 2 0; Call 1 1 1 2 0; Return 1; FuncEnd", [1.0, "g"]),
    case("null()", "Func 0 0 1; Call 1 0 0 0; Return 1; FuncEnd", ["null"], [(2001, "«null»")]),
    # A local variable or an asserted callee is called unguarded; anything else only when not nil.
    case("let f = 1; f(x)", "Func 0 0 3; Constant 1 0; GetGlobal 3 1; CallDyn 2 1 1 3 0; Return 2; FuncEnd",
         [1.0, "x"]),
    case("f!(x)", "Func 0 0 3; GetGlobal 2 0; AssertNonNil 2; GetGlobal 3 1; CallDyn 1 2 1 3 0; Return 1; "
         "FuncEnd", ["f", "x"]),
    case("a.m(..xs, 1)", "Func 0 0 4; GetGlobal 2 0; Get 2 2 1; IfNotNil 2; GetGlobal 3 2; Constant 4 3; "
         "CallDyn 1 2 2 3 4 1 0; Else; Assign 1 0; IfEnd; Return 1; FuncEnd", ["a", "m", "xs", 1.0]),
    case("let f = 1; (f)(x)", "Func 0 0 3; Constant 1 0; IfNotNil 1; GetGlobal 3 1; CallDyn 2 1 1 3 0; Else; "
         "Assign 2 0; IfEnd; Return 2; FuncEnd", [1.0, "x"]),
    case("f()()", "Func 0 0 2; Call 2 0 0 0; IfNotNil 2; CallDyn 1 2 0 0; Else; Assign 1 0; IfEnd; Return 1; "
         "FuncEnd", ["f"]),
    # Extension calls pass the receiver first.
    case("o::m(1)", "Func 0 0 3; GetGlobal 2 0; Constant 3 1; Call 1 2 2 2 3 0; Return 1; FuncEnd",
         ["o", 1.0, "m"]),
    case("let m = 1; o::m(..p)", "Func 0 0 4; Constant 1 0; GetGlobal 3 1; GetGlobal 4 2; CallDyn 2 1 2 3 4 1 1; "
         "Return 2; FuncEnd", [1.0, "o", "p"]),
    case("o::(a.m)(1)", "Func 0 0 4; GetGlobal 2 0; Get 2 2 1; IfNotNil 2; GetGlobal 3 2; Constant 4 3; "
         "CallDyn 1 2 2 3 4 0; Else; Assign 1 0; IfEnd; Return 1; FuncEnd", ["a", "m", "o", 1.0],
         [(4008, "o::«(a.m)»")]),
    case("type(x)", "Func 0 0 2; GetGlobal 2 0; Type 1 2; Return 1; FuncEnd", ["x"]),
    case("let x = 1; type(x);", "Func 0 0 1; Constant 1 0; Type 0 1; Return 0; FuncEnd", [1.0]),
    case("x::type()", "Func 0 0 2; GetGlobal 2 0; Type 1 2; Return 1; FuncEnd", ["x"]),
]

STRING_CALLS = [
    case("f\"a\"", "Func 0 0 3; Constant 3 0; Array 2; Item 3; Freeze; Call 1 1 1 2 0; Return 1; FuncEnd",
         ["a", "f"]),
    case("let f = 1; f\"s\"", "Func 0 0 4; Constant 1 0; Constant 4 1; Array 3; Item 4; Freeze; "
         "CallDyn 2 1 1 3 0; Return 2; FuncEnd", [1.0, "s"]),
    # One record per interpolation, then the texts of every part, empty ones included.
    case("f\"a${x}b\"", "Func 0 0 6; GetGlobal 4 0; Record 3; FieldIndex 0 4; Freeze; Constant 5 1; "
         "Constant 6 2; Array 2; Item 5; Item 6; Freeze; Call 1 3 2 2 3 0; Return 1; FuncEnd", ["x", "a", "b", "f"]),
    case("f\"$x\"", "Func 0 0 6; GetGlobal 4 0; Record 3; FieldIndex 0 4; Freeze; Constant 5 1; Constant 6 1; "
         "Array 2; Item 5; Item 6; Freeze; Call 1 2 2 2 3 0; Return 1; FuncEnd", ["x", "", "f"]),
    case("f\"a$(x)b$y\"",
         "Func 0 0 9; GetGlobal 4 0; Record 3; FieldIndex 0 4; Freeze; GetGlobal 6 1; Record 5; FieldIndex 0 6; "
         "Freeze; Constant 7 2; Constant 8 3; Constant 9 4; Array 2; Item 7; Item 8; Item 9; Freeze; "
         "Call 1 5 3 2 3 5 0; Return 1; FuncEnd", ["x", "y", "a", "b", "", "f"]),
    case("a.f\"$(x:08)y\"",
         "Func 0 0 8; GetGlobal 2 0; Get 2 2 1; IfNotNil 2; GetGlobal 5 2; Constant 6 3; Record 4; "
         "FieldIndex 0 5; FieldIndex 1 6; Freeze; Constant 7 4; Constant 8 5; Array 3; Item 7; Item 8; Freeze; "
         "CallDyn 1 2 2 3 4 0; Else; Assign 1 0; IfEnd; Return 1; FuncEnd", ["a", "f", "x", "08", "", "y"]),
]

# Element, argument and interpolation values see the loop around them: each break stores into the
# loop's result.
LOOP_CONTEXT = [
    case("loop { f([{ break 1; }], (a: { break 2; }), \"${ break 3; }\"); }",
         "Func 0 0 1; Loop 9; Constant 3 0; SetUpvalue 3 1 1; Break; Array 1; Item 2; Freeze; Constant 6 1; "
         "SetUpvalue 6 1 1; Break; Record 4; Field 2 5; Freeze; Constant 9 3; SetUpvalue 9 1 1; Break; "
         "Format 7 8 4; Call 0 5 3 1 4 7 0; LoopEnd; Return 1; FuncEnd", [1.0, 2.0, "a", 3.0, "", "f"]),
]

STRINGS = [
    case("\"a$x\"", "Func 0 0 3; Constant 2 0; GetGlobal 3 1; Concat 1 2 2 3; Return 1; FuncEnd", ["a", "x"]),
    case("\"a$x\";", "Func 0 0 2; Constant 1 0; GetGlobal 2 1; Concat 0 2 1 2; Return 0; FuncEnd", ["a", "x"]),
    case("\"$x$y\"", "Func 0 0 3; GetGlobal 2 0; GetGlobal 3 1; Concat 1 2 2 3; Return 1; FuncEnd", ["x", "y"]),
    # A single piece is formatted, with an empty format text too.
    case("\"$x\"", "Func 0 0 2; GetGlobal 2 0; Format 1 2 1; Return 1; FuncEnd", ["x", ""]),
    case("let x = 1; \"$(x)\"", "Func 0 0 2; Constant 1 0; Format 2 1 1; Return 2; FuncEnd", [1.0, ""]),
    case("\"$(x:08)\"", "Func 0 0 2; GetGlobal 2 0; Format 1 2 1; Return 1; FuncEnd", ["x", "08"]),
    case("\"a$(x)b\"", "Func 0 0 4; Constant 2 0; GetGlobal 3 1; Constant 4 2; Concat 1 3 2 3 4; Return 1; "
         "FuncEnd", ["a", "x", "b"]),
    # Formats are applied after every piece is computed, each into a register of its own.
    case("\"a$(x: 08)b$y\"",
         "Func 0 0 6; Constant 2 0; GetGlobal 3 1; Constant 4 2; GetGlobal 5 3; Format 6 3 4; "
         "Concat 1 4 2 6 4 5; Return 1; FuncEnd", ["a", "x", "b", "y", " 08"]),
    # `${...}` is a block: its value comes through a register of its own.
    case("\"a${x}b\"", "Func 0 0 4; Constant 2 0; GetGlobal 3 1; Constant 4 2; Concat 1 3 2 3 4; Return 1; "
         "FuncEnd", ["a", "x", "b"]),
    case("\"${x}\"", "Func 0 0 2; GetGlobal 2 0; Format 1 2 1; Return 1; FuncEnd", ["x", ""]),
    case("\"a\\n$x\"", "Func 0 0 3; Constant 2 0; GetGlobal 3 1; Concat 1 2 2 3; Return 1; FuncEnd", ["a\n", "x"]),
]


@pytest.mark.parametrize("script, listing, constants, diagnostics", RECORDS + BAD_OMITTED_KEYS)
def test_records(core, script, listing, constants, diagnostics):
    check(core, script, listing, constants, diagnostics)


@pytest.mark.parametrize("script, listing, constants, diagnostics", ARRAYS)
def test_arrays(core, script, listing, constants, diagnostics):
    check(core, script, listing, constants, diagnostics)


@pytest.mark.parametrize("script, listing, constants, diagnostics", CALLS + STRING_CALLS)
def test_calls(core, script, listing, constants, diagnostics):
    check(core, script, listing, constants, diagnostics)


@pytest.mark.parametrize("script, listing, constants, diagnostics", STRINGS + LOOP_CONTEXT)
def test_interpolated_strings(core, script, listing, constants, diagnostics):
    check(core, script, listing, constants, diagnostics)


S, E = SOURCE_MAP, "end"

# Source-map ranges: elements with their trailing comma, calls over the callee, string-call texts
# over the string with the array's ends at its edges, interpolated strings over the token.
SEQUENCES = [
    ("(a: 1, b)", [(S, "start"), (S, "«1»"), (S, "«b»"), (S, "«(»"), (S, "«a: 1,»"), (S, ", «b»"), (S, "«)»"),
                   (S, E), (S, E)]),
    ("[1..2, x]", [(S, "start"), (S, "«x»"), (S, "«[»"), (S, "«1..2,»"), (S, "«x»]"), (S, "«]»"), (S, E),
                   (S, E)]),
    ("a.m(x)", [(S, "start"), (S, "«a»"), (S, "«m»"), (S, "«a.m»"), (S, "«x»"), *[(S, "«a.m»")] * 4, (S, E),
                (S, E)]),
    ("o::m(1)", [(S, "start"), (S, "«o»"), (S, "«1»"), (S, "«m»"), (S, E), (S, E)]),
    ("type(x)", [(S, "start"), (S, "«x»"), (S, "«type»"), (S, E), (S, E)]),
    ('f"a$(x:0)"', [(S, "start"), *[(S, "«x»")] * 6, *[(S, '«"a$(x:0)"»')] * 2, (S, 'f«»"'),
                    *[(S, '«"a$(x:0)"»')] * 2, (S, '0)"«»'), (S, "«f»"), (S, E), (S, E)]),
    ('"a$(x:0)$y"', [(S, "start"), (S, '«"a$(x:0)$y"»'), (S, "«x»"), (S, "«y»"), *[(S, '«"a$(x:0)$y"»')] * 2,
                     (S, E), (S, E)]),
    ('[x, "a"..1]', [(S, "start"), (S, "«x»,"), (2004, '«"a"»'), (S, '«"a"»'), (S, "«1»"), (S, "«[»"),
                     (S, "«x,»"), (S, '«"a"..1»'), (S, "«]»"), (S, E), (S, E)]),
]


@pytest.mark.parametrize("script, expected", SEQUENCES, ids=[s for s, _ in SEQUENCES])
def test_source_map_sequence(core, script, expected):
    assert run(core, script).records == records(script, expected)


def numbers(count):
    return ", ".join(str(i) for i in range(count))


@pytest.mark.parametrize("count", [127, 128])
def test_variadic_instructions_go_wide_at_128_items(core, count):
    wide = "/w" if count >= 128 else ""

    def registers(first):
        return " ".join(str(r) for r in range(first, first + count))

    assert run(core, f"f({numbers(count)})").listing()[-3:] == [
        f"Call{wide} 1 {count} {count} {registers(2)} 0", "Return 1", "FuncEnd"]
    assert run(core, f"let f = 1; f({numbers(count)})").listing()[-3:] == [
        f"CallDyn{wide} 2 1 {count} {registers(3)} 0", "Return 2", "FuncEnd"]
    assert run(core, '"' + "$x" * count + '"').listing()[-3:] == [
        f"Concat{wide} 1 {count} {registers(2)}", "Return 1", "FuncEnd"]


def test_array_items_have_no_count(core):
    listing = run(core, f"[{numbers(128)}]").listing()
    assert listing[129:] == ["Array 1"] + [f"Item {r}" for r in range(2, 130)] + ["Freeze", "Return 1", "FuncEnd"]


def test_unnamed_field_ordinal_128_is_wide(core):
    listing = run(core, f"({numbers(129)})").listing()
    fields = [f"FieldIndex {i} {i + 2}" for i in range(128)] + ["FieldIndex/w 128 130"]
    assert listing[130:] == ["Record 1"] + fields + ["Freeze", "Return 1", "FuncEnd"]


def test_registers_past_255_are_wide(core):
    listing = run(core, "[" + ", ".join(["x"] * 256) + "]").listing()
    items = [f"Item {r}" for r in range(2, 256)] + ["Item/w 256", "Item/w 257"]
    assert listing[0] == "Func/w 0 0 257"
    assert listing[257:] == ["Array 1"] + items + ["Freeze", "Return 1", "FuncEnd"]


# Sizes far past what a quadratic step could finish in the child's time limit, and chains as deep
# as the parser allows, compiled on a default-sized thread stack.
@pytest.mark.parametrize("source_expression", [
    "'(' + '1,' * 1000000 + ')'",
    "'[' + 'x,' * 1000000 + ']'",
    "'\"' + 'a$x' * 1000000 + '\"'",
    "'f(' + 'x,' * 1000000 + ')'",
    "'f\"' + 'a$x' * 300000 + '\"'",
    "'f' + '()' * 3999",
    "'a' + '.b(1)' * 1999",
    "'[' * 2499 + ']' * 2499",
    "'(' * 2498 + '1' + ',)' * 2498",
    "'f(' * 2499 + ')' * 2499",
])
def test_large_and_deep_aggregates_compile(source_expression):
    assert compile_in_child(source_expression) == (True, [])
