"""Patterns, through `compile`: destructuring in `let`, rebinding and parameters, and tests through
`is`. Rows give the whole listing, the constants and the diagnostics other than the source map
(see test_lowering.py for the conventions)."""

import pytest

from compile_helpers import SOURCE_MAP, case, check, compile_in_child, records, run

ONE, TWO = 1.0, 2.0

# Destructuring: arrays are still checked, and every name they bind is reset when the check fails.
ARRAYS = [
    case("let [a, b] = v;",
         "Func 0 0 6; GetGlobal 3 0; IsArray 4 3; If 4; GetIndex 5 3 0; Assign 1 5; GetIndex 6 3 1; Assign 2 6; "
         "Else; Assign 1 0; Assign 2 0; IfEnd; Return 0; FuncEnd",
         ["v"], [(4001, "[«a»,"), (4001, ", «b»]")]),
    # Elements after the rest count from the end; the rest's slice ends at ~after.
    case("let [a, ..r, b] = v;",
         "Func 0 0 8; GetGlobal 4 0; IsArray 5 4; If 5; GetIndex 6 4 0; Assign 1 6; GetIndex 7 4 -1; Assign 3 7; "
         "Slice 8 4 1 -2; Assign 2 8; Else; Assign 1 0; Assign 2 0; Assign 3 0; IfEnd; Return 0; FuncEnd",
         ["v"], [(4001, "[«a»"), (4001, "«r»"), (4001, ", «b»]")]),
    case("let [a, ..r] = v;",
         "Func 0 0 6; GetGlobal 3 0; IsArray 4 3; If 4; GetIndex 5 3 0; Assign 1 5; SliceEnd 6 3 1; Assign 2 6; "
         "Else; Assign 1 0; Assign 2 0; IfEnd; Return 0; FuncEnd",
         ["v"], [(4001, "«a»"), (4001, "«r»")]),
    case("let [..r, a, b] = v;",
         "Func 0 0 8; GetGlobal 4 0; IsArray 5 4; If 5; GetIndex 6 4 -1; Assign 3 6; GetIndex 7 4 -2; Assign 2 7; "
         "SliceStart 8 4 -3; Assign 1 8; Else; Assign 1 0; Assign 2 0; Assign 3 0; IfEnd; Return 0; FuncEnd",
         ["v"], [(4001, "«r»"), (4001, "«a»"), (4001, "«b»")]),
    case("let [..r] = v;",
         "Func 0 0 4; GetGlobal 2 0; IsArray 3 2; If 3; Assign 4 2; Assign 1 4; Else; Assign 1 0; IfEnd; Return 0; "
         "FuncEnd",
         ["v"], [(4001, "«r»")]),
    # A rest without a pattern takes nothing.
    case("let [a, ..] = v;",
         "Func 0 0 4; GetGlobal 2 0; IsArray 3 2; If 3; GetIndex 4 2 0; Assign 1 4; Else; Assign 1 0; IfEnd; "
         "Return 0; FuncEnd",
         ["v"], [(4001, "«a»")]),
    # A nested failure resets the names below it; the outer one resets them all.
    case("let [[a], (b: c)] = v;",
         "Func 0 0 9; GetGlobal 3 0; IsArray 4 3; If 4; GetIndex 5 3 0; IsArray 6 5; If 6; GetIndex 7 5 0; "
         "Assign 1 7; Else; Assign 1 0; IfEnd; GetIndex 8 3 1; Get 9 8 1; Assign 2 9; Else; Assign 1 0; Assign 2 0; "
         "IfEnd; Return 0; FuncEnd",
         ["v", "b"], [(4001, "«a»"), (4001, "«c»")]),
    case("let [_, mut a] = v; a",
         "Func 0 0 6; GetGlobal 3 0; IsArray 4 3; If 4; GetIndex 5 3 0; GetIndex 6 3 1; Assign 1 6; Else; "
         "Assign 1 0; IfEnd; Assign 2 1; Return 2; FuncEnd",
         ["v"]),
]

# Destructuring records: no type test and no presence tests.
RECORDS = [
    case('let (a: x, b?: y, 3: z, "s": w) = v;',
         "Func 0 0 9; GetGlobal 5 0; Get 6 5 1; Assign 1 6; Get 7 5 2; Assign 2 7; Get 8 5 3; Assign 3 8; "
         "Get 9 5 4; Assign 4 9; Return 0; FuncEnd",
         ["v", "a", "b", "3", "s"], [(4001, "«x»"), (4001, "«y»"), (4001, "«z»"), (4001, "«w»")]),
    case("let (:a, ?:b) = v;",
         "Func 0 0 5; GetGlobal 3 0; Get 4 3 1; Assign 1 4; Get 5 3 2; Assign 2 5; Return 0; FuncEnd",
         ["v", "a", "b"], [(4001, "«a»"), (4001, "«b»")]),
    case("let (a, b) = v;",
         "Func 0 0 5; GetGlobal 3 0; GetIndex 4 3 0; Assign 1 4; GetIndex 5 3 1; Assign 2 5; Return 0; FuncEnd",
         ["v"], [(4001, "«a»"), (4001, "«b»")]),
    # The rest omits every key before it: names as strings, positions as ordinals.
    case("let (a: x, b, ..r) = v;",
         "Func 0 0 7; GetGlobal 4 0; Get 5 4 1; Assign 1 5; GetIndex 6 4 1; Assign 2 6; Omit 7 4 2 1 2; "
         "Assign 3 7; Return 0; FuncEnd",
         ["v", "a", ("ordinal", 1)], [(4001, "«x»"), (4001, "«b»"), (4001, "«r»")]),
    case("let (..r) = v;", "Func 0 0 3; GetGlobal 2 0; Omit 3 2 0; Assign 1 3; Return 0; FuncEnd",
         ["v"], [(4001, "«r»")]),
    case("let (a: x, ..) = v;", "Func 0 0 3; GetGlobal 2 0; Get 3 2 1; Assign 1 3; Return 0; FuncEnd",
         ["v", "a"], [(4001, "«x»")]),
    # A key that is not a name gives no key; the parser reported the value.
    case("let (:1, a: x) = v;", "Func 0 0 3; GetGlobal 2 0; Get 3 2 1; Assign 1 3; Return 0; FuncEnd",
         ["v", "a"], [(1058, "«1»"), (4001, "«x»")]),
]

# Parts that can fail to match report 2002 in destructuring mode and write nothing; `not` still
# destructures its operand, `or` binds both sides.
REFUTABLE = [
    case("let 1 = v;", "Func 0 0 1; GetGlobal 1 0; Return 0; FuncEnd", ["v"], [(2002, "«1»")]),
    case("let @c = v;", "Func 0 0 1; GetGlobal 1 0; Return 0; FuncEnd", ["v"], [(2002, "«@c»")]),
    case("let < 1 = v;", "Func 0 0 1; GetGlobal 1 0; Return 0; FuncEnd", ["v"], [(2002, "«< 1»")]),
    case("let 1..2 = v;", "Func 0 0 1; GetGlobal 1 0; Return 0; FuncEnd", ["v"], [(2002, "«1..2»")]),
    case("let () = v;", "Func 0 0 1; GetGlobal 1 0; Return 0; FuncEnd", ["v"], [(2002, "«()»")]),
    case("let not a = v;", "Func 0 0 2; GetGlobal 2 0; Assign 1 2; Return 0; FuncEnd", ["v"],
         [(2002, "«not»"), (4001, "«a»")]),
    case("let [1, a] = v;",
         "Func 0 0 5; GetGlobal 2 0; IsArray 3 2; If 3; GetIndex 4 2 0; GetIndex 5 2 1; Assign 1 5; Else; "
         "Assign 1 0; IfEnd; Return 0; FuncEnd",
         ["v"], [(2002, "«1»"), (4001, "«a»")]),
    case("let a or b = v;", "Func 0 0 3; GetGlobal 3 0; Assign 1 3; Assign 2 3; Return 0; FuncEnd", ["v"],
         [(4001, "«a»"), (4001, "«b»")]),
    case("let _ = v;", "Func 0 0 1; GetGlobal 1 0; Return 0; FuncEnd", ["v"]),
    case("1 = v;", "Func 0 0 1; GetGlobal 1 0; Return 0; FuncEnd", ["v"], [(2002, "«1»")]),
]

# Rebinding writes existing variables after checking them; the value comes first.
REBINDING = [
    case("let mut x = 1; x = 2;", "Func 0 0 2; Constant 1 0; Constant 2 1; Assign 1 2; Return 0; FuncEnd",
         [ONE, TWO], [(4001, "mut «x»")]),
    case("let mut a = 1; let mut b = 2; [a, b] = v;",
         "Func 0 0 6; Constant 1 0; Constant 2 1; GetGlobal 3 2; IsArray 4 3; If 4; GetIndex 5 3 0; Assign 1 5; "
         "GetIndex 6 3 1; Assign 2 6; Else; Assign 1 0; Assign 2 0; IfEnd; Return 0; FuncEnd",
         [ONE, TWO, "v"], [(4001, "mut «a»"), (4001, "mut «b»")]),
    case("let mut x = 1; fn f() { x = 2; }",
         "Func 0 0 2; Func 2 0 1; Constant 1 0; SetUpvalue 1 1 1; Return 0; FuncEnd; Constant 1 1; Return 0; FuncEnd",
         [TWO, ONE], [(4001, "mut «x»"), (4002, "fn «f»")]),
    # In an enclosing frame the write and the reset go through SetUpvalue.
    case("let mut a = 1; fn f() { [a] = v; }",
         "Func 0 0 2; Func 2 0 3; GetGlobal 1 0; IsArray 2 1; If 2; GetIndex 3 1 0; SetUpvalue 3 1 1; Else; "
         "SetUpvalue 0 1 1; IfEnd; Return 0; FuncEnd; Constant 1 1; Return 0; FuncEnd",
         ["v", ONE], [(4001, "mut «a»"), (4002, "fn «f»")]),
    case("let mut a = 1; (a) = 2;", "Func 0 0 2; Constant 1 0; Constant 2 1; Assign 1 2; Return 0; FuncEnd",
         [ONE, TWO], [(4008, "«(a)»"), (4001, "«a» =")]),
    case("_ = v;", "Func 0 0 1; GetGlobal 1 0; Return 0; FuncEnd", ["v"]),
    case("let x = 1; x = 2;", "Func 0 0 2; Constant 1 0; Constant 2 1; Return 0; FuncEnd", [ONE, TWO],
         [(1063, "«x» = 2"), (5001, "let «x»"), (4001, "let «x»")]),
    case("y = 1;", "Func 0 0 1; Constant 1 0; Return 0; FuncEnd", [ONE], [(1062, "«y»")]),
    case("x = 1; let mut x = 2;", "Func 0 0 2; Constant 2 0; Constant 1 1; Return 0; FuncEnd", [ONE, TWO],
         [(1064, "«x» = 1"), (5001, "mut «x»"), (4001, "mut «x»")]),
    # The immutable `a` is neither written nor reset.
    case("let a = 1; let mut b = 2; [a, b] = v;",
         "Func 0 0 6; Constant 1 0; Constant 2 1; GetGlobal 3 2; IsArray 4 3; If 4; GetIndex 5 3 0; "
         "GetIndex 6 3 1; Assign 2 6; Else; Assign 2 0; IfEnd; Return 0; FuncEnd",
         [ONE, TWO, "v"], [(1063, "[«a»"), (5001, "let «a»"), (4001, "let «a»"), (4001, "mut «b»")]),
]

# Destructured parameters are matched before the body, from their argument registers.
PARAMETERS = [
    case("fn f([a, b]) { a }",
         "Func 0 0 1; Func 1 1 7; IsArray 4 1; If 4; GetIndex 5 1 0; Assign 2 5; GetIndex 6 1 1; Assign 3 6; Else; "
         "Assign 2 0; Assign 3 0; IfEnd; Assign 7 2; Return 7; FuncEnd; Return 0; FuncEnd",
         [], [(4001, "«b»"), (4002, "fn «f»")]),
    case("fn f(x, ..(k: a)) { a }",
         "Func 0 0 1; FuncVarg 1 2 5; Get 4 2 0; Assign 3 4; Assign 5 3; Return 5; FuncEnd; Return 0; FuncEnd",
         ["k"], [(4001, "«x»"), (4002, "fn «f»")]),
    case("fn f(1) {}", "Func 0 0 1; Func 1 1 1; Return 0; FuncEnd; Return 0; FuncEnd", [],
         [(2002, "«1»"), (4002, "fn «f»")]),
]

# Test mode: the result of `is` is true or false.
TESTS = [
    case("v is _", "Func 0 0 2; GetGlobal 2 0; Constant 1 1; Return 1; FuncEnd", ["v", True]),
    case("v is nil", "Func 0 0 2; GetGlobal 2 0; Same 1 0 2; Return 1; FuncEnd", ["v"]),
    case("v is not nil", "Func 0 0 2; GetGlobal 2 0; Nsame 1 0 2; Return 1; FuncEnd", ["v"]),
    case("v is 1", "Func 0 0 3; GetGlobal 2 0; Constant 3 1; Same 1 3 2; Return 1; FuncEnd", ["v", ONE]),
    case("v is not 1", "Func 0 0 3; GetGlobal 2 0; Constant 3 1; Nsame 1 3 2; Return 1; FuncEnd", ["v", ONE]),
    case("v is @c", "Func 0 0 3; GetGlobal 2 0; GetGlobal 3 1; Same 1 3 2; Return 1; FuncEnd", ["v", "@c"]),
    case("v is not [1]",
         "Func 0 0 7; GetGlobal 2 0; IsArray 1 2; If 1; GetIndex 4 2 0; Constant 5 1; Same 3 5 4; And 1 1 3; Else; "
         "IfEnd; If 1; Length 6 2; Constant 7 1; Eq 1 6 7; IfEnd; Not 1 1; Return 1; FuncEnd",
         ["v", ONE]),
    # Relations: a type guard by the literal's kind, then the comparison inside it.
    case("v is < 10",
         "Func 0 0 3; GetGlobal 2 0; Constant 3 1; IsNumber 1 2; If 1; Lt 1 2 3; IfEnd; Return 1; FuncEnd",
         ["v", 10.0]),
    case("v is == true",
         "Func 0 0 3; GetGlobal 2 0; Constant 3 1; IsBoolean 1 2; If 1; Eq 1 2 3; IfEnd; Return 1; FuncEnd",
         ["v", True]),
    case("v is > true",
         "Func 0 0 3; GetGlobal 2 0; Constant 3 1; IsBoolean 1 2; If 1; Gt 1 2 3; IfEnd; Return 1; FuncEnd",
         ["v", True], [(2005, "«true»")]),
    case("v is >= nil",
         "Func 0 0 3; GetGlobal 2 0; Assign 3 0; Same 1 0 2; If 1; Gte 1 2 3; IfEnd; Return 1; FuncEnd",
         ["v"], [(2005, "«nil»")]),
    case('v is =~ "a"',
         "Func 0 0 3; GetGlobal 2 0; Constant 3 1; IsString 1 2; If 1; Aeq 1 2 3; IfEnd; Return 1; FuncEnd",
         ["v", "a"]),
    *[case(f"v is {op} 1",
           f"Func 0 0 3; GetGlobal 2 0; Constant 3 1; IsNumber 1 2; If 1; {name} 1 2 3; IfEnd; Return 1; FuncEnd",
           ["v", ONE])
      for op, name in [("!=", "Neq"), ("!~", "Naeq"), (">=", "Gte"), ("<=", "Lte")]],
    # A constant name: the value must have the constant's type.
    case("const @c = 1; v is != @c",
         "Func 0 0 6; Constant 1 0; GetGlobal 3 1; Assign 4 1; Type 5 4; Type 6 3; Same 2 5 6; If 2; Neq 2 3 4; "
         "IfEnd; Return 2; FuncEnd",
         [ONE, "v"]),
    case("v is 1..5",
         "Func 0 0 4; GetGlobal 2 0; IsNumber 1 2; If 1; Constant 3 1; Constant 4 2; Lte 3 3 2; Gte 4 4 2; "
         "And 1 3 4; IfEnd; Return 1; FuncEnd",
         ["v", ONE, 5.0]),
    case("v is -1..<inf",
         "Func 0 0 4; GetGlobal 2 0; IsNumber 1 2; If 1; Constant 3 1; Constant 4 2; Lte 3 3 2; Gt 4 4 2; "
         "And 1 3 4; IfEnd; Return 1; FuncEnd",
         ["v", -1.0, float("inf")]),
    # Non-number bounds are reported; the code is written all the same.
    case('v is "a"..true',
         "Func 0 0 4; GetGlobal 2 0; IsNumber 1 2; If 1; Constant 3 1; Constant 4 2; Lte 3 3 2; Gte 4 4 2; "
         "And 1 3 4; IfEnd; Return 1; FuncEnd",
         ["v", "a", True], [(2004, '«"a"»'), (2004, "«true»")]),
    case("v is nan..@hi",
         "Func 0 0 4; GetGlobal 2 0; IsNumber 1 2; If 1; Constant 3 1; GetGlobal 4 2; Lte 3 3 2; Gte 4 4 2; "
         "And 1 3 4; IfEnd; Return 1; FuncEnd",
         ["v", float("nan"), "@hi"], [(2004, "«nan»")]),
    # Both sides always run; the sign of zero makes a constant of its own.
    case("v is 0 or -0",
         "Func 0 0 5; GetGlobal 2 0; Constant 4 1; Same 1 4 2; Constant 5 2; Same 3 5 2; Or 1 1 3; Return 1; FuncEnd",
         ["v", 0.0, -0.0]),
    case("v is 1 and 2",
         "Func 0 0 5; GetGlobal 2 0; Constant 4 1; Same 1 4 2; Constant 5 2; Same 3 5 2; And 1 1 3; Return 1; "
         "FuncEnd",
         ["v", ONE, TWO]),
    # Binding mode even when the result is not needed.
    case("v is 1;", "Func 0 0 1; GetGlobal 1 0; Return 0; FuncEnd", ["v"], [(2002, "«1»")]),
]

# `is` declares its names where it stands; a test binds them as it goes.
BINDING_TESTS = [
    case("v is x", "Func 0 0 3; GetGlobal 3 0; Constant 2 1; Assign 1 3; Return 2; FuncEnd", ["v", True],
         [(4001, "«x»")]),
    case("v is [a, ..r] && r",
         "Func 0 0 9; GetGlobal 4 0; IsArray 3 4; If 3; GetIndex 6 4 0; Constant 5 1; Assign 1 6; And 3 3 5; "
         "SliceEnd 7 4 1; Constant 5 1; Assign 2 7; And 3 3 5; Else; Assign 1 0; Assign 2 0; IfEnd; If 3; "
         "Length 8 4; Constant 9 2; Gte 3 8 9; IfEnd; If 3; Assign 3 2; ToBoolean 3 3; IfEnd; Return 3; FuncEnd",
         ["v", True, ONE], [(4001, "«a»")]),
    case("v is (k: a, ?:b) || b",
         "Func 0 0 10; GetGlobal 4 0; IsRecord 3 4; Constant 6 1; Has 5 4 2; If 5; Get 7 4 2; Constant 5 3; "
         "Assign 1 7; Else; Assign 1 0; IfEnd; And 3 3 5; Has 8 4 4; Not 8 8; Sub 6 6 8; Get 9 4 4; Constant 5 3; "
         "Assign 2 9; And 3 3 5; If 3; Length 10 4; Eq 3 10 6; IfEnd; IfNot 3; Assign 3 2; ToBoolean 3 3; IfEnd; "
         "Return 3; FuncEnd",
         ["v", TWO, "k", True, "b"], [(4001, "«a»")]),
]

# Arrays and records in test mode: element results are and-ed in; sizes are tested last.
STRUCTURE_TESTS = [
    case("v is [1, 2]",
         "Func 0 0 9; GetGlobal 2 0; IsArray 1 2; If 1; GetIndex 4 2 0; Constant 5 1; Same 3 5 4; And 1 1 3; "
         "GetIndex 6 2 1; Constant 7 2; Same 3 7 6; And 1 1 3; Else; IfEnd; If 1; Length 8 2; Constant 9 2; "
         "Eq 1 8 9; IfEnd; Return 1; FuncEnd",
         ["v", ONE, TWO]),
    case("v is [.., 1]",
         "Func 0 0 7; GetGlobal 2 0; IsArray 1 2; If 1; GetIndex 4 2 -1; Constant 5 1; Same 3 5 4; And 1 1 3; "
         "Else; IfEnd; If 1; Length 6 2; Constant 7 1; Gte 1 6 7; IfEnd; Return 1; FuncEnd",
         ["v", ONE]),
    case("v is [..]", "Func 0 0 3; GetGlobal 2 0; IsArray 1 2; If 1; Else; IfEnd; Return 1; FuncEnd", ["v"]),
    case("v is []",
         "Func 0 0 5; GetGlobal 2 0; IsArray 1 2; If 1; Else; IfEnd; If 1; Length 4 2; Constant 5 1; Eq 1 4 5; "
         "IfEnd; Return 1; FuncEnd",
         ["v", 0.0]),
    case("v is ()",
         "Func 0 0 5; GetGlobal 2 0; IsRecord 1 2; Constant 4 1; If 1; Length 5 2; Eq 1 5 4; IfEnd; Return 1; FuncEnd",
         ["v", 0.0]),
    # `?:` tests no presence; an absent optional field lowers the expected size.
    case("v is (a: 1, b?: 2)",
         "Func 0 0 10; GetGlobal 2 0; IsRecord 1 2; Constant 4 1; Has 3 2 2; If 3; Get 5 2 2; Constant 6 3; "
         "Same 3 6 5; Else; IfEnd; And 1 1 3; Has 7 2 4; Not 7 7; Sub 4 4 7; Get 8 2 4; Constant 9 1; Same 3 9 8; "
         "And 1 1 3; If 1; Length 10 2; Eq 1 10 4; IfEnd; Return 1; FuncEnd",
         ["v", TWO, "a", ONE, "b"]),
    case("v is (1, ..)",
         "Func 0 0 5; GetGlobal 2 0; IsRecord 1 2; HasIndex 3 2 0; If 3; GetIndex 4 2 0; Constant 5 1; Same 3 5 4; "
         "Else; IfEnd; And 1 1 3; Return 1; FuncEnd",
         ["v", ONE]),
    case("v is (a: 1, ..())",
         "Func 0 0 9; GetGlobal 2 0; IsRecord 1 2; Has 3 2 1; If 3; Get 4 2 1; Constant 5 2; Same 3 5 4; Else; "
         "IfEnd; And 1 1 3; Omit 6 2 1 1; IsRecord 3 6; Constant 8 3; If 3; Length 9 6; Eq 3 9 8; IfEnd; "
         "And 1 1 3; Return 1; FuncEnd",
         ["v", "a", ONE, 0.0]),
]


@pytest.mark.parametrize("script, listing, constants, diagnostics", ARRAYS + RECORDS + REFUTABLE)
def test_destructuring(core, script, listing, constants, diagnostics):
    check(core, script, listing, constants, diagnostics)


@pytest.mark.parametrize("script, listing, constants, diagnostics", REBINDING + PARAMETERS)
def test_rebinding_and_parameters(core, script, listing, constants, diagnostics):
    check(core, script, listing, constants, diagnostics)


@pytest.mark.parametrize("script, listing, constants, diagnostics", TESTS + BINDING_TESTS + STRUCTURE_TESTS)
def test_pattern_tests(core, script, listing, constants, diagnostics):
    check(core, script, listing, constants, diagnostics)


# Element instructions carry the element's range with its comma; the rest's slice and Omit carry
# the spread element's; the rest carry the pattern's own range.
SEQUENCES = [
    ("let [a, ..r] = v;",
     [(SOURCE_MAP, "start"), (SOURCE_MAP, "«v»"), (SOURCE_MAP, "«[a, ..r]»"), (SOURCE_MAP, "«[a, ..r]»"),
      (SOURCE_MAP, "«a,»"), (SOURCE_MAP, "[«a»"), (SOURCE_MAP, "«..r»"), (SOURCE_MAP, "..«r»"),
      (SOURCE_MAP, "«[a, ..r]»"), (SOURCE_MAP, "[«a»"), (SOURCE_MAP, "..«r»"), (SOURCE_MAP, "«[a, ..r]»"),
      (SOURCE_MAP, "end"), (SOURCE_MAP, "end"), (4001, "[«a»"), (4001, "..«r»")]),
    ("v is (a: 1, ..())",
     [(SOURCE_MAP, "start"), (SOURCE_MAP, "«v»"), (SOURCE_MAP, "«(a: 1, ..())»"),
      *[(SOURCE_MAP, "«a: 1,»")] * 3, (SOURCE_MAP, "«1»"), (SOURCE_MAP, "«1»"),
      *[(SOURCE_MAP, "«a: 1,»")] * 3, (SOURCE_MAP, "«..()»"),
      *[(SOURCE_MAP, "..«()»")] * 6, (SOURCE_MAP, "«..()»"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("v is not 1 or < 2",
     [(SOURCE_MAP, "start"), (SOURCE_MAP, "«v»"), (SOURCE_MAP, "«1»"), (SOURCE_MAP, "«not 1»"),
      (SOURCE_MAP, "«2»"), *[(SOURCE_MAP, "«< 2»")] * 4, (SOURCE_MAP, "«or»"), (SOURCE_MAP, "end"),
      (SOURCE_MAP, "end")]),
    ("v is -1..2",
     [(SOURCE_MAP, "start"), (SOURCE_MAP, "«v»"), *[(SOURCE_MAP, "«-1..2»")] * 2, (SOURCE_MAP, "«-1»"),
      (SOURCE_MAP, "«2»"), *[(SOURCE_MAP, "«-1..2»")] * 4, (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("let [(a)] = v;",
     [(SOURCE_MAP, "start"), (4008, "«(a)»"), (SOURCE_MAP, "«v»"), *[(SOURCE_MAP, "«[(a)]»")] * 2,
      (SOURCE_MAP, "«(a)»"), (SOURCE_MAP, "(«a»)"), (SOURCE_MAP, "«[(a)]»"), (SOURCE_MAP, "(«a»)"),
      (SOURCE_MAP, "«[(a)]»"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end"), (4001, "(«a»)")]),
]


@pytest.mark.parametrize("script, expected", SEQUENCES, ids=[s for s, _ in SEQUENCES])
def test_record_sequence(core, script, expected):
    assert run(core, script).records == records(script, expected)


# Omit is narrow while its count and every key fit a signed byte: 127 ordinal keys (constants 1 to
# 127) stay narrow, the 128th key makes every operand four bytes.
@pytest.mark.parametrize("keys, omit", [(127, "Omit"), (128, "Omit/w")])
def test_omit_form_follows_its_keys(core, keys, omit):
    result = run(core, "let (" + "_, " * keys + "..r) = v;")
    rest = keys + 3
    assert result.listing() == (
        [f"Func/w 0 0 {rest}", "GetGlobal 2 0"]
        + [f"GetIndex {i + 3} 2 {i}" if i < 128 else f"GetIndex/w {i + 3} 2 {i}" for i in range(keys)]
        + [f"{omit} {rest} 2 {keys} " + " ".join(str(k) for k in range(1, keys + 1)), f"Assign 1 {rest}",
           "Return 0", "FuncEnd"])
    assert result.constants() == ["v"] + [("ordinal", i) for i in range(keys)]


# Flat patterns of 100 000 names compile in linear time (a quadratic reset or key list would not
# finish within the child's time limit).
@pytest.mark.parametrize("source_expression, codes", [
    ("'let [' + ', '.join(f'a{i}' for i in range(100000)) + '] = v; a0'", [4001]),
    ("'let (' + ', '.join(f'k{i}: a{i}' for i in range(100000)) + ', ..r) = v; a0'", [4001]),
    ("'v is [' + '1, ' * 100000 + '..]'", []),
    ("'v is (' + ', '.join(f'k{i}: 1' for i in range(100000)) + ')'", []),
])
def test_flat_patterns_compile_in_linear_time(source_expression, codes):
    assert compile_in_child(source_expression) == (True, codes)
