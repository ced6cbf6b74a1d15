"""Script -> instruction listing, constant table and diagnostics, through `compile`.

Each row gives the whole listing of the script's chunk, its constants, and the diagnostics other
than the source map, in order; ranges are written by marking the source piece between « and ».
A row with an error diagnostic gets no bytes; its listing is still checked against the number of
source-map records, which are kept when the bytes are withheld (one record per instruction)."""

import math

import pytest

from compile_helpers import (
    SOURCE_MAP, case, check, constant_key, is_error, is_tag, number_bits, record, records, run,
)

NAN = number_bits(0x7FF8000000000000)
NEG_NAN = number_bits(0xFFF8000000000000)


LITERALS = [
    case("1", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", [1.0]),
    case("1;", "Func 0 0 0; Constant 0 0; Return 0; FuncEnd", [1.0]),
    case("2.5", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", [2.5]),
    case('"ab"', "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", ["ab"]),
    case('"a\\tb"', "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", ["a\tb"]),
    case("'ab'", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", ["ab"]),
    case("`ab`", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", ["ab"]),
    case('@"a\\nb"@', "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", ["a\\nb"]),
    case("true", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", [True]),
    case("false", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", [False]),
    case("nil", "Func 0 0 1; Assign 1 0; Return 1; FuncEnd"),
    case("nan", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", [NAN]),
    case("inf", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", [math.inf]),
    # A sign before a numeric literal folds into one constant.
    case("-5", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", [-5.0]),
    case("- 5", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", [-5.0]),
    case("+5", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", [5.0]),
    case("-2.5", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", [-2.5]),
    case("-inf", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", [-math.inf]),
    case("-nan", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", [NEG_NAN]),
    # De-duplication is by bit pattern: 0 and -0 differ, nan and +nan are one constant.
    case("0; -0; 0.0", "Func 0 0 1; Constant 0 0; Constant 0 1; Constant 1 0; Return 1; FuncEnd",
         [0.0, -0.0]),
    case("nan; -nan; +nan", "Func 0 0 1; Constant 0 0; Constant 0 1; Constant 1 0; Return 1; FuncEnd",
         [NAN, NEG_NAN]),
    # Ordinals are number constants, never ordinal ones.
    case("7; 007; 7.0; 2147483648",
         "Func 0 0 1; Constant 0 0; Constant 0 0; Constant 0 0; Constant 1 1; Return 1; FuncEnd",
         [7.0, 2147483648.0]),
    case('1; "1"; true; false; true',
         "Func 0 0 1; Constant 0 0; Constant 0 1; Constant 0 2; Constant 0 3; Constant 1 2; Return 1; FuncEnd",
         [1.0, "1", True, False]),
    # A string literal and a global name share one string constant.
    case('"x"; x', "Func 0 0 1; Constant 0 0; GetGlobal 1 0; Return 1; FuncEnd", ["x"]),
    # An escaped text and the same text written out are one constant.
    case('"a\\tb"; "a\tb"', "Func 0 0 1; Constant 0 0; Constant 1 0; Return 1; FuncEnd", ["a\tb"],
         id="escaped-and-plain-text"),
    case("- -5", "Func 0 0 2; Constant 2 0; Neg 1 2; Return 1; FuncEnd", [-5.0]),
]

PREFIX = [
    case("-x", "Func 0 0 2; GetGlobal 2 0; Neg 1 2; Return 1; FuncEnd", ["x"]),
    case("+x", "Func 0 0 2; GetGlobal 2 0; Pos 1 2; Return 1; FuncEnd", ["x"]),
    case("!x", "Func 0 0 2; GetGlobal 2 0; Not 1 2; Return 1; FuncEnd", ["x"]),
    case("not x", "Func 0 0 2; GetGlobal 2 0; Not 1 2; Return 1; FuncEnd", ["x"],
         [(4005, "«not» x")]),
    case("-x;", "Func 0 0 1; GetGlobal 1 0; Neg 0 1; Return 0; FuncEnd", ["x"]),
    case("let x = 1; -x", "Func 0 0 2; Constant 1 0; Neg 2 1; Return 2; FuncEnd", [1.0]),
    case("-a.b", "Func 0 0 2; GetGlobal 2 0; Get 2 2 1; Neg 1 2; Return 1; FuncEnd", ["a", "b"]),
    case("not a == b", "Func 0 0 4; GetGlobal 3 0; Not 2 3; GetGlobal 4 1; Eq 1 2 4; Return 1; FuncEnd",
         ["a", "b"], [(4005, "«not»")]),
    # The prefix `?` compiles its operand, then cannot go on.
    case("?x", "Func 0 0 2; GetGlobal 2 0; Return 1; FuncEnd", ["x"], [(1004, "«?»")]),
]

VARIABLES = [
    case("let x = 1; x", "Func 0 0 2; Constant 1 0; Assign 2 1; Return 2; FuncEnd", [1.0]),
    case("let x = 1;", "Func 0 0 1; Constant 1 0; Return 0; FuncEnd", [1.0], [(4001, "let «x»")]),
    case("let _x = 1;", "Func 0 0 1; Constant 1 0; Return 0; FuncEnd", [1.0], [(4001, "«_x»")]),
    case("let mut x = nil; x", "Func 0 0 2; Assign 1 0; Assign 2 1; Return 2; FuncEnd"),
    # The variable counts as initialised before its value is compiled.
    case("let x = x;", "Func 0 0 1; Assign 1 1; Return 0; FuncEnd"),
    case("x; let x = 1;", "Func 0 0 1; Constant 1 0; Return 0; FuncEnd", [1.0],
         [(1064, "«x»; let"), (5001, "let «x»")]),
    case("let y = x + 1; let x = 2;", "Func 0 0 3; Constant 3 0; Add 1 0 3; Constant 2 1; Return 0; FuncEnd",
         [1.0, 2.0], [(1064, "= «x» +"), (5001, "let «x» = 2"), (4001, "let «y»")]),
    case("let a = b; let b = 1;", "Func 0 0 2; Constant 2 0; Return 0; FuncEnd", [1.0],
         [(1064, "= «b»;"), (5001, "let «b» = 1"), (4001, "let «a»")]),
    # Operands declared in the innermost scope are read in place.
    case("let a = 1; let b = 2; a + b", "Func 0 0 3; Constant 1 0; Constant 2 1; Add 3 1 2; Return 3; FuncEnd",
         [1.0, 2.0]),
    case("let a = 1; a + a", "Func 0 0 2; Constant 1 0; Add 2 1 1; Return 2; FuncEnd", [1.0]),
    case("let a = 1; let b = 2; a < b", "Func 0 0 3; Constant 1 0; Constant 2 1; Lt 3 1 2; Return 3; FuncEnd",
         [1.0, 2.0]),
    case("let x = 1; let x = 2; x", "Func 0 0 2; Constant 1 0; Constant 1 1; Assign 2 1; Return 2; FuncEnd",
         [1.0, 2.0], [(1065, "let «x» = 2"), (5001, "let «x» = 1")]),
    case("const @x = 1; @x", "Func 0 0 2; Constant 1 0; Assign 2 1; Return 2; FuncEnd", [1.0]),
    case("const @x = 1;", "Func 0 0 1; Constant 1 0; Return 0; FuncEnd", [1.0], [(4001, "«@x»")]),
    case("const x = 1; x", "Func 0 0 2; Constant 1 0; Assign 2 1; Return 2; FuncEnd", [1.0],
         [(1034, "const «x»")]),
    case("const @x = 1; const @x = 2; @x",
         "Func 0 0 2; Constant 1 0; Constant 1 1; Assign 2 1; Return 2; FuncEnd", [1.0, 2.0],
         [(1065, "const «@x» = 2"), (5001, "const «@x» = 1")]),
    # Names that are not identifiers declare and read nothing.
    case("try", "Func 0 0 1; Return 1; FuncEnd", [], [(1009, "«try»")]),
    case("_", "Func 0 0 1; Return 1; FuncEnd", [], [(1024, "«_»")]),
    case("const _ = 1;", "Func 0 0 0; Return 0; FuncEnd", [], [(1024, "«_»")]),
    case("fn global() { }", "Func 0 0 0; Return 0; FuncEnd", [], [(1025, "«global»")]),
    case("mod try { }", "Func 0 0 0; Return 0; FuncEnd", [], [(1009, "«try»")]),
]

GLOBALS = [
    case("x", "Func 0 0 1; GetGlobal 1 0; Return 1; FuncEnd", ["x"]),
    case("x;", "Func 0 0 0; GetGlobal 0 0; Return 0; FuncEnd", ["x"]),
    case("undefined; Nothing; null; Null; NULL; None; none; NULL2; nil",
         "Func 0 0 1; GetGlobal 0 0; GetGlobal 0 1; GetGlobal 0 2; GetGlobal 0 3; GetGlobal 0 4; "
         "GetGlobal 0 5; GetGlobal 0 6; GetGlobal 0 7; Assign 1 0; Return 1; FuncEnd",
         ["undefined", "Nothing", "null", "Null", "NULL", "None", "none", "NULL2"],
         [(2001, "«undefined»"), (2001, "«Nothing»"), (2001, "«null»"), (2001, "«Null»"),
          (2001, "«NULL»;"), (2001, "«None»")], id="misleading-nil-names"),
    # The script has an empty parameter list: no implicit `it`.
    case("it", "Func 0 0 1; GetGlobal 1 0; Return 1; FuncEnd", ["it"]),
    case("let it = 1; it", "Func 0 0 2; Constant 1 0; Assign 2 1; Return 2; FuncEnd", [1.0]),
    case("global.x", "Func 0 0 1; GetGlobal 1 0; Return 1; FuncEnd", ["x"]),
    case("global.x;", "Func 0 0 0; GetGlobal 0 0; Return 0; FuncEnd", ["x"]),
    case("global.0", "Func 0 0 1; GetGlobal 1 0; Return 1; FuncEnd", ["0"]),
    case("global.null", "Func 0 0 1; GetGlobal 1 0; Return 1; FuncEnd", ["null"]),
    case("global[k]", "Func 0 0 2; GetGlobal 2 0; GetGlobalDyn 1 2; Return 1; FuncEnd", ["k"]),
    case("global", "Func 0 0 1; Return 1; FuncEnd", [], [(1068, "«global»")]),
    case("x in global", "Func 0 0 2; GetGlobal 2 0; InGlobal 1 2; Return 1; FuncEnd", ["x"]),
    case("x not in global", "Func 0 0 2; GetGlobal 2 0; InGlobal 1 2; Not 1 1; Return 1; FuncEnd", ["x"]),
    case("let x = 1; x in global", "Func 0 0 2; Constant 1 0; InGlobal 2 1; Return 2; FuncEnd", [1.0]),
]

ACCESSES = [
    case("a.b", "Func 0 0 1; GetGlobal 1 0; Get 1 1 1; Return 1; FuncEnd", ["a", "b"]),
    case("a.b;", "Func 0 0 1; GetGlobal 1 0; Get 0 1 1; Return 0; FuncEnd", ["a", "b"]),
    case("a.0", "Func 0 0 1; GetGlobal 1 0; GetIndex 1 1 0; Return 1; FuncEnd", ["a"]),
    case("a.127", "Func 0 0 1; GetGlobal 1 0; GetIndex 1 1 127; Return 1; FuncEnd", ["a"]),
    case("a.200", "Func 0 0 1; GetGlobal 1 0; GetIndex/w 1 1 200; Return 1; FuncEnd", ["a"]),
    case("a.b.c", "Func 0 0 1; GetGlobal 1 0; Get 1 1 1; Get 1 1 2; Return 1; FuncEnd", ["a", "b", "c"]),
    case("let a = 1; a.b", "Func 0 0 2; Constant 1 0; Assign 2 1; Get 2 2 1; Return 2; FuncEnd", [1.0, "b"]),
    case("a[i]", "Func 0 0 2; GetGlobal 1 0; GetGlobal 2 1; GetDyn 1 1 2; Return 1; FuncEnd", ["a", "i"]),
    case("a[b];", "Func 0 0 2; GetGlobal 1 0; GetGlobal 2 1; GetDyn 0 1 2; Return 0; FuncEnd", ["a", "b"]),
    case("a[0]", "Func 0 0 2; GetGlobal 1 0; Constant 2 1; GetDyn 1 1 2; Return 1; FuncEnd", ["a", 0.0]),
    case("let a = 1; let i = 2; a[i]",
         "Func 0 0 3; Constant 1 0; Constant 2 1; Assign 3 1; GetDyn 3 3 2; Return 3; FuncEnd", [1.0, 2.0]),
    case("a[1..]", "Func 0 0 3; GetGlobal 2 0; Constant 3 1; SliceDyn 1 2 3 0; Return 1; FuncEnd", ["a", 1.0]),
    case("a[..<n]", "Func 0 0 3; GetGlobal 2 0; GetGlobal 3 1; SliceExclusiveDyn 1 2 0 3; Return 1; FuncEnd",
         ["a", "n"]),
    case("a[..]", "Func 0 0 2; GetGlobal 2 0; SliceDyn 1 2 0 0; Return 1; FuncEnd", ["a"]),
    case("a[i..j];", "Func 0 0 3; GetGlobal 1 0; GetGlobal 2 1; GetGlobal 3 2; SliceDyn 0 1 2 3; Return 0; FuncEnd",
         ["a", "i", "j"]),
    case("let a = 1; a[1..2]",
         "Func 0 0 4; Constant 1 0; Constant 3 0; Constant 4 1; SliceDyn 2 1 3 4; Return 2; FuncEnd", [1.0, 2.0]),
    case("a[-1..]", "Func 0 0 3; GetGlobal 2 0; Constant 3 1; SliceDyn 1 2 3 0; Return 1; FuncEnd", ["a", -1.0]),
    case('a["x"..]', "Func 0 0 3; GetGlobal 2 0; Constant 3 1; SliceDyn 1 2 3 0; Return 1; FuncEnd", ["a", "x"],
         [(2004, '«"x"»')]),
    case("a[nan..inf]",
         "Func 0 0 4; GetGlobal 2 0; Constant 3 1; Constant 4 2; SliceDyn 1 2 3 4; Return 1; FuncEnd",
         ["a", NAN, math.inf], [(2004, "«nan»")]),
    case("x!", "Func 0 0 1; GetGlobal 1 0; AssertNonNil 1; Return 1; FuncEnd", ["x"]),
    case("x!;", "Func 0 0 1; GetGlobal 1 0; AssertNonNil 1; Return 0; FuncEnd", ["x"]),
    case("let x = 1; x!;", "Func 0 0 2; Constant 1 0; Assign 2 1; AssertNonNil 2; Return 0; FuncEnd", [1.0]),
    case("a.b!", "Func 0 0 1; GetGlobal 1 0; Get 1 1 1; AssertNonNil 1; Return 1; FuncEnd", ["a", "b"]),
]

BINARY = [
    ("+", "Add"), ("-", "Sub"), ("*", "Mul"), ("/", "Div"), ("%", "Mod"), ("^", "Pow"),
    ("==", "Eq"), ("!=", "Neq"), ("<", "Lt"), ("<=", "Lte"), (">", "Gt"), (">=", "Gte"),
    ("=~", "Aeq"), ("!~", "Naeq"), ("in", "In"),
]

INFIX = [
    *[case(f"a {op} b", f"Func 0 0 3; GetGlobal 2 0; GetGlobal 3 1; {name} 1 2 3; Return 1; FuncEnd", ["a", "b"])
      for op, name in BINARY],
    case("a not in b", "Func 0 0 3; GetGlobal 2 0; GetGlobal 3 1; In 1 2 3; Not 1 1; Return 1; FuncEnd", ["a", "b"]),
    case("a + b;", "Func 0 0 2; GetGlobal 1 0; GetGlobal 2 1; Add 0 1 2; Return 0; FuncEnd", ["a", "b"]),
    case("a + b * c",
         "Func 0 0 5; GetGlobal 2 0; GetGlobal 4 1; GetGlobal 5 2; Mul 3 4 5; Add 1 2 3; Return 1; FuncEnd",
         ["a", "b", "c"]),
    case("a * b + c",
         "Func 0 0 5; GetGlobal 3 0; GetGlobal 4 1; Mul 2 3 4; GetGlobal 5 2; Add 1 2 5; Return 1; FuncEnd",
         ["a", "b", "c"]),
    case("a - b - c",
         "Func 0 0 5; GetGlobal 3 0; GetGlobal 4 1; Sub 2 3 4; GetGlobal 5 2; Sub 1 2 5; Return 1; FuncEnd",
         ["a", "b", "c"]),
    case("a ^ b ^ c",
         "Func 0 0 5; GetGlobal 2 0; GetGlobal 4 1; GetGlobal 5 2; Pow 3 4 5; Pow 1 2 3; Return 1; FuncEnd",
         ["a", "b", "c"]),
    case("(a + b) * c",
         "Func 0 0 5; GetGlobal 3 0; GetGlobal 4 1; Add 2 3 4; GetGlobal 5 2; Mul 1 2 5; Return 1; FuncEnd",
         ["a", "b", "c"]),
    case("a && b", "Func 0 0 1; GetGlobal 1 0; If 1; GetGlobal 1 1; ToBoolean 1 1; IfEnd; Return 1; FuncEnd",
         ["a", "b"]),
    # Even when the value is not needed, the short-circuit result gets a real register.
    case("a && b;", "Func 0 0 1; GetGlobal 1 0; If 1; GetGlobal 1 1; ToBoolean 1 1; IfEnd; Return 0; FuncEnd",
         ["a", "b"]),
    case("a || b", "Func 0 0 1; GetGlobal 1 0; IfNot 1; GetGlobal 1 1; ToBoolean 1 1; IfEnd; Return 1; FuncEnd",
         ["a", "b"]),
    case("a ?? b", "Func 0 0 1; GetGlobal 1 0; IfNil 1; GetGlobal 1 1; IfEnd; Return 1; FuncEnd", ["a", "b"]),
    case("a and b", "Func 0 0 1; GetGlobal 1 0; If 1; GetGlobal 1 1; ToBoolean 1 1; IfEnd; Return 1; FuncEnd",
         ["a", "b"], [(4003, "«and»")]),
    case("a or b", "Func 0 0 1; GetGlobal 1 0; IfNot 1; GetGlobal 1 1; ToBoolean 1 1; IfEnd; Return 1; FuncEnd",
         ["a", "b"], [(4004, "«or»")]),
    case("let a = 1; a && b",
         "Func 0 0 2; Constant 1 0; Assign 2 1; If 2; GetGlobal 2 1; ToBoolean 2 2; IfEnd; Return 2; FuncEnd",
         [1.0, "b"]),
    case("a == b && c",
         "Func 0 0 3; GetGlobal 2 0; GetGlobal 3 1; Eq 1 2 3; If 1; GetGlobal 1 2; ToBoolean 1 1; IfEnd; "
         "Return 1; FuncEnd", ["a", "b", "c"]),
    case("a ?? b || c",
         "Func 0 0 1; GetGlobal 1 0; IfNil 1; GetGlobal 1 1; IfNot 1; GetGlobal 1 2; ToBoolean 1 1; IfEnd; "
         "IfEnd; Return 1; FuncEnd", ["a", "b", "c"]),
    # A range where none is allowed reads as an addition.
    case("a..b", "Func 0 0 3; GetGlobal 2 0; GetGlobal 3 1; Add 1 2 3; Return 1; FuncEnd", ["a", "b"],
         [(1008, "«..»")]),
    case("else", "Func 0 0 1; Assign 1 0; Return 1; FuncEnd", [], [(1042, "«else»")]),
    case("else;", "Func 0 0 0; Assign 0 0; Return 0; FuncEnd", [], [(1042, "«else»")]),
]

FUNCTIONS = [
    case("fn f() {}", "Func 0 0 1; Func 1 0 0; Return 0; FuncEnd; Return 0; FuncEnd", [], [(4002, "fn «f»")]),
    # Without a parameter list the function has the implicit `it`, which is never reported unused.
    case("fn f {}", "Func 0 0 1; Func 1 1 1; Return 0; FuncEnd; Return 0; FuncEnd", [], [(4002, "fn «f»")]),
    case("fn f { it }", "Func 0 0 1; Func 1 1 2; Assign 2 1; Return 2; FuncEnd; Return 0; FuncEnd", [],
         [(4002, "fn «f»")]),
    case("fn f(a, b) { a + b }", "Func 0 0 1; Func 1 2 3; Add 3 1 2; Return 3; FuncEnd; Return 0; FuncEnd", [],
         [(4002, "fn «f»")]),
    case("fn f(a, ..r) { r }", "Func 0 0 1; FuncVarg 1 2 3; Assign 3 2; Return 3; FuncEnd; Return 0; FuncEnd", [],
         [(4001, "(«a»,"), (4002, "fn «f»")]),
    case("fn f(mut a) { a += 1; a }",
         "Func 0 0 1; Func 1 1 3; Constant 3 0; Add 1 1 3; Assign 2 1; Return 2; FuncEnd; Return 0; FuncEnd",
         [1.0], [(4002, "fn «f»")]),
    case("fn f(a) { a += 1; }",
         "Func 0 0 1; Func 1 1 2; Constant 2 0; Add 0 0 2; Return 0; FuncEnd; Return 0; FuncEnd", [1.0],
         [(1063, "{ «a» +="), (5003, "(«a»)"), (4001, "(«a»)"), (4002, "fn «f»")]),
    case("fn f(a, a) { a }", "Func 0 0 1; Func 1 2 3; Assign 3 1; Return 3; FuncEnd; Return 0; FuncEnd", [],
         [(1065, ", «a»)"), (5003, "(«a»,"), (4002, "fn «f»")]),
    case("fn f(a) { let a = 1; a }",
         "Func 0 0 1; Func 1 1 2; Constant 1 0; Assign 2 1; Return 2; FuncEnd; Return 0; FuncEnd", [1.0],
         [(1065, "let «a»"), (5003, "(«a»)"), (4002, "fn «f»")]),
    case("fn f { let it = 1; it }",
         "Func 0 0 1; Func 1 1 2; Constant 1 0; Assign 2 1; Return 2; FuncEnd; Return 0; FuncEnd", [1.0],
         [(1065, "let «it»"), (5004, "fn f«» {"), (4002, "fn «f»")]),
    case("fn f() { return 1; }",
         "Func 0 0 1; Func 1 0 1; Constant 1 0; Return 1; FuncEnd; Return 0; FuncEnd", [1.0], [(4002, "fn «f»")]),
    # `fn` statements are compiled first, so the function variable is set before other code.
    case("f; fn f() {}", "Func 0 0 1; Func 1 0 0; Return 0; FuncEnd; Assign 0 1; Return 0; FuncEnd"),
    case('let a = "x"; fn f() { "y" } fn g() { "z" }',
         "Func 0 0 3; Func 2 0 1; Constant 1 0; Return 1; FuncEnd; Func 3 0 1; Constant 1 1; Return 1; FuncEnd; "
         "Constant 1 2; Return 0; FuncEnd", ["y", "z", "x"],
         [(4001, "let «a»"), (4002, "fn «f»"), (4002, "fn «g»")]),
    case("fn f { fn f { fn f {} } }",
         "Func 0 0 1; Func 1 1 2; Func 2 1 2; Func 2 1 1; Return 0; FuncEnd; Return 0; FuncEnd; Return 0; FuncEnd; "
         "Return 0; FuncEnd", [], [(4002, "fn «f» {}"), (4002, "{ fn «f» { fn"), (4002, "«f» { fn f { fn")]),
    case("fn f() {} fn f() {}",
         "Func 0 0 1; Func 1 0 0; Return 0; FuncEnd; Func 1 0 0; Return 0; FuncEnd; Return 0; FuncEnd", [],
         [(1065, "} fn «f»"), (5002, "fn «f»() {} fn"), (4002, "fn «f»() {} fn")]),
    # A function may read a variable whose `let` comes later: it runs later.
    case("let x = 1; fn f() { x }",
         "Func 0 0 2; Func 2 0 1; GetUpvalue 1 1 1; Return 1; FuncEnd; Constant 1 0; Return 0; FuncEnd",
         [1.0], [(4002, "fn «f»")]),
    case("let a = 1; fn f() { fn g() { a } g }",
         "Func 0 0 2; Func 2 0 2; Func 1 0 1; GetUpvalue 1 2 1; Return 1; FuncEnd; Assign 2 1; Return 2; FuncEnd; "
         "Constant 1 0; Return 0; FuncEnd", [1.0], [(4002, "fn «f»")]),
    # The inner `let` shadows the outer one; constants follow the fn-first emission order.
    case("let x = 1; fn f() { let x = 2; x }",
         "Func 0 0 2; Func 2 0 2; Constant 1 0; Assign 2 1; Return 2; FuncEnd; Constant 1 1; Return 0; FuncEnd",
         [2.0, 1.0], [(4001, "let «x» = 1"), (4002, "fn «f»")]),
    case("fn f() { break; }", "Func 0 0 1; Func 1 0 0; Return 0; FuncEnd; Return 0; FuncEnd", [],
         [(1066, "«break;»"), (4002, "fn «f»")]),
]

MODULES = [
    case("mod m { }", "Func 0 0 1; Module 1 0; Freeze; Return 0; FuncEnd", ["m"], [(4001, "mod «m»")]),
    case("mod m { pub let a = 1; pub fn f() { } }",
         "Func 0 0 3; Module 1 0; Field 1 2; Field 2 3; Freeze; Func 3 0 0; Return 0; FuncEnd; Constant 2 3; "
         "Return 0; FuncEnd", ["m", "a", "f", 1.0], [(4001, "mod «m»")]),
    case("mod m { let a = 1; }", "Func 0 0 2; Module 1 0; Freeze; Constant 2 1; Return 0; FuncEnd", ["m", 1.0],
         [(4001, "let «a»"), (4001, "mod «m»")]),
    case("mod m { pub mod n { } }", "Func 0 0 2; Module 1 0; Field 1 2; Freeze; Module 2 1; Freeze; Return 0; FuncEnd",
         ["m", "n"], [(4001, "mod «m»")]),
    case("mod m { pub const @c = 1; }", "Func 0 0 2; Module 1 0; Field 1 2; Freeze; Constant 2 2; Return 0; FuncEnd",
         ["m", "@c", 1.0], [(4001, "mod «m»")]),
    # A `return` in a module body does not end the script.
    case("mod m { return; }", "Func 0 0 1; Module 1 0; Freeze; Return 0; Return 0; FuncEnd", ["m"],
         [(4001, "mod «m»")]),
    # A module body is a scope of the same frame: an outer local is no operand in place there, but a
    # compound assignment stores into it directly.
    case("let a = 1; mod m { let b = a + 1; }",
         "Func 0 0 5; Constant 1 0; Module 2 1; Freeze; Assign 4 1; Constant 5 0; Add 3 4 5; Return 0; FuncEnd",
         [1.0, "m"], [(4001, "let «b»"), (4001, "mod «m»")]),
    case("let mut a = 1; mod m { a += 1; }",
         "Func 0 0 3; Constant 1 0; Module 2 1; Freeze; Constant 3 0; Add 1 1 3; Return 0; FuncEnd",
         [1.0, "m"], [(4001, "mut «a»"), (4001, "mod «m»")]),
    case("mod m { let b = c; let c = 1; }", "Func 0 0 3; Module 1 0; Freeze; Constant 3 1; Return 0; FuncEnd",
         ["m", 1.0], [(1064, "= «c»;"), (5001, "let «c» = 1"), (4001, "let «b»"), (4001, "mod «m»")]),
    # Exports are recorded only directly in a module body, and once per name.
    case("mod m { fn f() { pub let a = 1; } }",
         "Func 0 0 2; Module 1 0; Freeze; Func 2 0 1; Constant 1 1; Return 0; FuncEnd; Return 0; FuncEnd",
         ["m", 1.0], [(1071, "«pub»"), (4001, "let «a»"), (4002, "fn «f»"), (4001, "mod «m»")]),
    case("mod m { pub let a = 1; pub let a = 2; }",
         "Func 0 0 2; Module 1 0; Field 1 2; Freeze; Constant 2 2; Constant 2 3; Return 0; FuncEnd",
         ["m", "a", 1.0, 2.0], [(1065, "let «a» = 2"), (5001, "let «a» = 1"), (4001, "mod «m»")]),
    case("pub let x = 1;", "Func 0 0 1; Constant 1 0; Return 0; FuncEnd", [1.0],
         [(1071, "«pub»"), (4001, "let «x»")]),
    # The inserted name is an identifier like any other.
    case("mod { }", "Func 0 0 1; Module 1 0; Freeze; Return 0; FuncEnd", ["<name>"],
         [(1036, "mod«»"), (4001, "mod«»")]),
]

ASSIGNMENTS = [
    case("let mut x = 1; x += 2; x", "Func 0 0 3; Constant 1 0; Constant 3 1; Add 1 1 3; Assign 2 1; Return 2; FuncEnd",
         [1.0, 2.0]),
    *[case(f"let mut x = 1; x {op}= y;", f"Func 0 0 2; Constant 1 0; GetGlobal 2 1; {name} 1 1 2; Return 0; FuncEnd",
           [1.0, "y"], [(4001, "mut «x»")])
      for op, name in BINARY[:6]],
    case("let mut x = 1; let y = 2; x -= y;", "Func 0 0 2; Constant 1 0; Constant 2 1; Sub 1 1 2; Return 0; FuncEnd",
         [1.0, 2.0], [(4001, "mut «x»")]),
    case("let a = 1; a += 2; a", "Func 0 0 3; Constant 1 0; Constant 3 1; Add 0 0 3; Assign 2 1; Return 2; FuncEnd",
         [1.0, 2.0], [(1063, "; «a» +="), (5001, "let «a»")]),
    case("y += 1;", "Func 0 0 1; Constant 1 0; Add 0 0 1; Return 0; FuncEnd", [1.0], [(1062, "«y»")]),
    # The initialisation check reports, but the store into the local still happens.
    case("x += 1; let mut x = 0; x",
         "Func 0 0 3; Constant 3 0; Add 1 1 3; Constant 1 1; Assign 2 1; Return 2; FuncEnd", [1.0, 0.0],
         [(1064, "«x» +="), (5001, "mut «x»")]),
    case("let mut a = 1; fn f() { a += 1; }",
         "Func 0 0 2; Func 2 0 2; GetUpvalue 1 1 1; Constant 2 0; Add 1 1 2; SetUpvalue 1 1 1; Return 0; FuncEnd; "
         "Constant 1 0; Return 0; FuncEnd", [1.0], [(4001, "mut «a»"), (4002, "fn «f»")]),
    case("let mut a = 1; fn f() { a ??= b; }",
         "Func 0 0 2; Func 2 0 1; GetUpvalue 1 1 1; IfNil 1; GetGlobal 1 0; IfEnd; SetUpvalue 1 1 1; Return 0; "
         "FuncEnd; Constant 1 1; Return 0; FuncEnd", ["b", 1.0], [(4001, "mut «a»"), (4002, "fn «f»")]),
    case("a.b = 1;", "Func 0 0 2; GetGlobal 1 0; Constant 2 2; Set 2 1 1; Return 0; FuncEnd", ["a", "b", 1.0]),
    case("a.b += 1;", "Func 0 0 3; GetGlobal 1 0; Get 2 1 1; Constant 3 2; Add 2 2 3; Set 2 1 1; Return 0; FuncEnd",
         ["a", "b", 1.0]),
    case("a.0 = 1;", "Func 0 0 2; GetGlobal 1 0; Constant 2 1; SetIndex 2 1 0; Return 0; FuncEnd", ["a", 1.0]),
    case("a.3 -= 1;",
         "Func 0 0 3; GetGlobal 1 0; GetIndex 2 1 3; Constant 3 1; Sub 2 2 3; SetIndex 2 1 3; Return 0; FuncEnd",
         ["a", 1.0]),
    case("a[k] = 1;", "Func 0 0 3; GetGlobal 1 0; GetGlobal 2 1; Constant 3 2; SetDyn 3 1 2; Return 0; FuncEnd",
         ["a", "k", 1.0]),
    case("a[k] *= 2;",
         "Func 0 0 4; GetGlobal 1 0; GetGlobal 2 1; GetDyn 3 1 2; Constant 4 2; Mul 3 3 4; SetDyn 3 1 2; Return 0; "
         "FuncEnd", ["a", "k", 2.0]),
    case("let o = 1; o.x = 2;", "Func 0 0 2; Constant 1 0; Constant 2 2; Set 2 1 1; Return 0; FuncEnd",
         [1.0, "x", 2.0]),
    case("a.b ??= c;", "Func 0 0 2; GetGlobal 1 0; Get 2 1 1; IfNil 2; GetGlobal 2 2; IfEnd; Set 2 1 1; Return 0; FuncEnd",
         ["a", "b", "c"]),
    case("a.b &&= c;", "Func 0 0 2; GetGlobal 1 0; Get 2 1 1; If 2; GetGlobal 2 2; IfEnd; Set 2 1 1; Return 0; FuncEnd",
         ["a", "b", "c"]),
    case("a[k] ||= c;",
         "Func 0 0 3; GetGlobal 1 0; GetGlobal 2 1; GetDyn 3 1 2; IfNot 3; GetGlobal 3 2; IfEnd; SetDyn 3 1 2; "
         "Return 0; FuncEnd", ["a", "k", "c"]),
    case("a.b.c = d;", "Func 0 0 2; GetGlobal 1 0; Get 1 1 1; GetGlobal 2 3; Set 2 1 2; Return 0; FuncEnd",
         ["a", "b", "c", "d"]),
    # Unassignable targets: nothing of the value is compiled.
    case("f() = null;", "Func 0 0 0; Return 0; FuncEnd", [], [(1070, "«f()»")]),
    case("global.x = 1;", "Func 0 0 0; Return 0; FuncEnd", [], [(1070, "«global.x»")]),
    case("global[k] = 1;", "Func 0 0 0; Return 0; FuncEnd", [], [(1070, "«global[k]»")]),
    case("global += null;", "Func 0 0 0; Return 0; FuncEnd", [], [(1068, "«global»")]),
    case("1 += 2;", "Func 0 0 0; Return 0; FuncEnd", [], [(1070, "«1»")]),
    case("a[1..2] = 3;", "Func 0 0 0; Return 0; FuncEnd", [], [(1070, "«a[1..2]»")]),
    case("x! += 1;", "Func 0 0 0; Return 0; FuncEnd", [], [(1070, "«x!»")]),
]

JUMPS = [
    case("return 1;", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", [1.0]),
    case("return;", "Func 0 0 0; Return 0; FuncEnd"),
    case("let x = 1; return x;", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", [1.0]),
    # Statements after a return are still compiled; the body gets no final Return.
    case("return 1; 2;", "Func 0 0 1; Constant 1 0; Return 1; Constant 0 1; FuncEnd", [1.0, 2.0]),
    case("return 1; 2", "Func 0 0 2; Constant 2 0; Return 2; Constant 1 1; FuncEnd", [1.0, 2.0]),
    case("break;", "Func 0 0 0; Return 0; FuncEnd", [], [(1066, "«break;»")]),
    case("break null;", "Func 0 0 0; Return 0; FuncEnd", [], [(1066, "«break null;»")]),
    case("break", "Func 0 0 0; Return 0; FuncEnd", [], [(1031, "break«»"), (1066, "«break»")]),
    case("continue;", "Func 0 0 0; Return 0; FuncEnd", [], [(1067, "«continue;»")]),
    case("a b", "Func 0 0 1; GetGlobal 0 0; GetGlobal 1 1; Return 1; FuncEnd", ["a", "b"], [(1031, "a«»")]),
]


@pytest.mark.parametrize("script, listing, constants, diagnostics", LITERALS + PREFIX)
def test_literals_and_prefix_operators(core, script, listing, constants, diagnostics):
    check(core, script, listing, constants, diagnostics)


@pytest.mark.parametrize("script, listing, constants, diagnostics", VARIABLES + GLOBALS)
def test_variables_and_globals(core, script, listing, constants, diagnostics):
    check(core, script, listing, constants, diagnostics)


@pytest.mark.parametrize("script, listing, constants, diagnostics", ACCESSES + INFIX)
def test_accesses_and_infix_operators(core, script, listing, constants, diagnostics):
    check(core, script, listing, constants, diagnostics)


@pytest.mark.parametrize("script, listing, constants, diagnostics", FUNCTIONS + MODULES)
def test_functions_and_modules(core, script, listing, constants, diagnostics):
    check(core, script, listing, constants, diagnostics)


@pytest.mark.parametrize("script, listing, constants, diagnostics", ASSIGNMENTS + JUMPS)
def test_statements(core, script, listing, constants, diagnostics):
    check(core, script, listing, constants, diagnostics)


# Every record, source map included, in the order the emitter writes them. "start" is 0..0 (the
# script's Func) and "end" the empty range at the end of the script.
SEQUENCES = [
    ("- 5", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«- 5»"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("nil", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«nil»"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("let x = 1; x", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«1»"), (SOURCE_MAP, "; «x»"), (SOURCE_MAP, "end"),
                      (SOURCE_MAP, "end")]),
    ("a + b", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«a»"), (SOURCE_MAP, "«b»"), (SOURCE_MAP, "«+»"),
               (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("a[b]", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«a»"), (SOURCE_MAP, "[«b»]"), (SOURCE_MAP, "«[b]»"),
              (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("global[k]", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«k»"), (SOURCE_MAP, "«[k]»"), (SOURCE_MAP, "end"),
                   (SOURCE_MAP, "end")]),
    ("a[1..]", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«a»"), (SOURCE_MAP, "«1»"), (SOURCE_MAP, "«[1..]»"),
                (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("a.b!", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«a»"), (SOURCE_MAP, "«b»"), (SOURCE_MAP, "«!»"),
              (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("x not in global", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«x»"), (SOURCE_MAP, "«not in global»"),
                         (SOURCE_MAP, "«not in global»"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("a && b", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«a»"), (SOURCE_MAP, "«&&»"), (SOURCE_MAP, "«b»"),
                (SOURCE_MAP, "«&&»"), (SOURCE_MAP, "«&&»"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    # Hints of `and` and `not`: before the code for `and`, after the operand for `not`.
    ("a and b", [(SOURCE_MAP, "start"), (4003, "«and»"), (SOURCE_MAP, "«a» and"), (SOURCE_MAP, "«and»"),
                 (SOURCE_MAP, "«b»"), (SOURCE_MAP, "«and»"), (SOURCE_MAP, "«and»"), (SOURCE_MAP, "end"),
                 (SOURCE_MAP, "end")]),
    ("not x", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«x»"), (4005, "«not»"), (SOURCE_MAP, "«not»"),
               (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("null", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«null»"), (2001, "«null»"), (SOURCE_MAP, "end"),
              (SOURCE_MAP, "end")]),
    ('a["x"..]', [(SOURCE_MAP, "start"), (SOURCE_MAP, "«a»"), (2004, '«"x"»'), (SOURCE_MAP, '«"x"»'),
                  (SOURCE_MAP, '«["x"..]»'), (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("?x", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«x»"), (1004, "«?»"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    # Statement instructions carry the statement's range; the value's carry their own.
    ("a.b += c;", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«a»"), (SOURCE_MAP, "«a.b += c;»"), (SOURCE_MAP, "«c»"),
                   (SOURCE_MAP, "«a.b += c;»"), (SOURCE_MAP, "«a.b += c;»"), (SOURCE_MAP, "end"),
                   (SOURCE_MAP, "end")]),
    ("return 1;", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«1»"), (SOURCE_MAP, "«return 1;»"), (SOURCE_MAP, "end")]),
    ("break 1;", [(SOURCE_MAP, "start"), (1066, "«break 1;»"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("global.x", [(SOURCE_MAP, "start"), (SOURCE_MAP, "global.«x»"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("a.0", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«a»"), (SOURCE_MAP, "«0»"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("-x", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«x»"), (SOURCE_MAP, "«-»"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("x in global", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«x»"), (SOURCE_MAP, "«in global»"), (SOURCE_MAP, "end"),
                     (SOURCE_MAP, "end")]),
    ("a ?? b", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«a»"), (SOURCE_MAP, "«??»"), (SOURCE_MAP, "«b»"),
                (SOURCE_MAP, "«??»"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("else", [(1042, "«else»"), (SOURCE_MAP, "start"), (SOURCE_MAP, "«else»"), (SOURCE_MAP, "end"),
              (SOURCE_MAP, "end")]),
    ("return;", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«return;»"), (SOURCE_MAP, "end")]),
    ("a.0 = b;", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«a»"), (SOURCE_MAP, "«b»"), (SOURCE_MAP, "«a.0 = b;»"),
                  (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("a[k] ??= b;", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«a»"), (SOURCE_MAP, "«k»"), (SOURCE_MAP, "«a[k] ??= b;»"),
                     (SOURCE_MAP, "«a[k] ??= b;»"), (SOURCE_MAP, "«b»"), (SOURCE_MAP, "«a[k] ??= b;»"),
                     (SOURCE_MAP, "«a[k] ??= b;»"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("mod { }", [(1036, "mod«»"), (SOURCE_MAP, "start"), (SOURCE_MAP, "mod«»"), (SOURCE_MAP, "mod«»"),
                 (SOURCE_MAP, "end"), (SOURCE_MAP, "end"), (4001, "mod«»")]),
    ("let é = 1; é", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«1»"), (SOURCE_MAP, "; «é»"), (SOURCE_MAP, "end"),
                     (SOURCE_MAP, "end")]),
    ("a.b =\n  c;", [(SOURCE_MAP, "start"), (SOURCE_MAP, "«a»"), (SOURCE_MAP, "«c»"), (SOURCE_MAP, "«a.b =\n  c;»"),
                     (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    # Errors found while reading come between the instructions around them.
    ("x; let x = 1;", [(SOURCE_MAP, "start"), (1064, "«x»;"), (5001, "let «x»"), (SOURCE_MAP, "«1»"),
                       (SOURCE_MAP, "end"), (SOURCE_MAP, "end")]),
    ("let y = x + 1; let x = 2;",
     [(SOURCE_MAP, "start"), (1064, "= «x»"), (5001, "let «x»"), (SOURCE_MAP, "«1»"), (SOURCE_MAP, "«+»"),
      (SOURCE_MAP, "«2»"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end"), (4001, "«y»")]),
    # Pre-pass reports follow the script's Func record and precede the code.
    ("pub let x = 1;", [(SOURCE_MAP, "start"), (1071, "«pub»"), (SOURCE_MAP, "«1»"), (SOURCE_MAP, "end"),
                        (SOURCE_MAP, "end"), (4001, "«x»")]),
    ("let x = 1; let x = 2;", [(SOURCE_MAP, "start"), (1065, "let «x» = 2"), (5001, "let «x» = 1"),
                               (SOURCE_MAP, "«1»"), (SOURCE_MAP, "«2»"), (SOURCE_MAP, "end"),
                               (SOURCE_MAP, "end"), (4001, "let «x» = 1")]),
    # A function unit: Func over the name, Return and FuncEnd at the start of its `}`; its scope's
    # hints come after its FuncEnd, the script's after the script's.
    ("fn f(a, a) { a }", [(SOURCE_MAP, "start"), (SOURCE_MAP, "fn «f»"), (1065, ", «a»"), (5003, "(«a»,"),
                          (SOURCE_MAP, "{ «a» }"), (SOURCE_MAP, "a «»}"), (SOURCE_MAP, "a «»}"),
                          (SOURCE_MAP, "end"), (SOURCE_MAP, "end"), (4002, "fn «f»")]),
    ("fn f() { 1 }\nreturn;", [(SOURCE_MAP, "start"), (SOURCE_MAP, "fn «f»"), (SOURCE_MAP, "«1»"),
                               (SOURCE_MAP, "1 «»}"), (SOURCE_MAP, "1 «»}"), (SOURCE_MAP, "«return;»"),
                               (SOURCE_MAP, "end"), (4002, "fn «f»")]),
    ("fn f(a) { }", [(SOURCE_MAP, "start"), (SOURCE_MAP, "fn «f»"), (SOURCE_MAP, "{ «»}"), (SOURCE_MAP, "{ «»}"),
                     (4001, "(«a»)"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end"), (4002, "fn «f»")]),
    ("let mut a = 1; fn f() { a += 1; }",
     [(SOURCE_MAP, "start"), (SOURCE_MAP, "fn «f»"), (SOURCE_MAP, "«a += 1;»"), (SOURCE_MAP, "+= «1»"),
      (SOURCE_MAP, "«a += 1;»"), (SOURCE_MAP, "«a += 1;»"), (SOURCE_MAP, "; «»}"), (SOURCE_MAP, "; «»}"),
      (SOURCE_MAP, "mut a = «1»"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end"), (4001, "mut «a»"), (4002, "fn «f»")]),
    ("mod m { pub let a = 1; }",
     [(SOURCE_MAP, "start"), (SOURCE_MAP, "mod «m»"), (SOURCE_MAP, "«pub»"), (SOURCE_MAP, "mod «m»"),
      (SOURCE_MAP, "«1»"), (SOURCE_MAP, "end"), (SOURCE_MAP, "end"), (4001, "mod «m»")]),
]


@pytest.mark.parametrize("script, expected", SEQUENCES, ids=[s for s, _ in SEQUENCES])
def test_record_sequence(core, script, expected):
    assert run(core, script).records == records(script, expected)


def lets(count, value="nil"):
    return " ".join(f"let a{i} = {value};" for i in range(1, count + 1))


@pytest.mark.parametrize("count, head", [(127, "Func 0 0 127"), (128, "Func/w 0 0 128")])
def test_register_count_picks_the_func_form(core, count, head):
    result = run(core, lets(count))
    assert result.listing() == [head] + [f"Assign {i} 0" for i in range(1, count + 1)] + ["Return 0", "FuncEnd"]
    assert result.image[8] == (93 if count < 128 else 93 + 128)


def test_wide_registers_and_function_targets(core):
    script = lets(256) + " fn f() {} a256"
    result = run(core, script)
    assert result.listing() == (
        ["Func/w 0 0 258", "Func/w 257 0 0", "Return 0", "FuncEnd"]
        + [f"Assign {i} 0" for i in range(1, 256)]
        + ["Assign/w 256 0", "Assign/w 258 256", "Return/w 258", "FuncEnd"])
    unused = [record(script, 4001, f"let «a{i}» =") for i in range(1, 256)]
    assert result.without_source_map() == unused + [record(script, 4002, "fn «f»")]


def test_constant_index_128_is_wide(core):
    script = " ".join(f'"s{i}";' for i in range(129)) + ' "s128"'
    result = run(core, script)
    assert result.listing() == (
        ["Func 0 0 1"] + [f"Constant 0 {i}" for i in range(128)]
        + ["Constant/w 0 128", "Constant/w 1 128", "Return 1", "FuncEnd"])
    assert result.constants() == [f"s{i}" for i in range(129)]


def params(count):
    return ", ".join(f"p{i}" for i in range(1, count + 1))


@pytest.mark.parametrize("count, head", [(127, "Func 1 127 127"), (128, "Func/w 1 128 128")])
def test_parameter_count_picks_the_func_form(core, count, head):
    result = run(core, f"fn f({params(count)}) {{}}")
    assert result.listing() == ["Func 0 0 1", head, "Return 0", "FuncEnd", "Return 0", "FuncEnd"]


def test_constant_operands_go_wide_past_index_127(core):
    script = " ".join(f'"s{i}";' for i in range(128)) + " a.b = c.d; global.e; a.0 += 1;"
    listing = run(core, script).listing()
    assert listing[129:] == [
        "GetGlobal/w 1 128", "GetGlobal/w 2 130", "Get/w 2 2 131", "Set/w 2 1 129",
        "GetGlobal/w 0 132",
        "GetGlobal/w 3 128", "GetIndex 4 3 0", "Constant/w 5 133", "Add 4 4 5", "SetIndex 4 3 0",
        "Return 0", "FuncEnd"]


def evaluate(chunk, constants):
    """Runs a script body made only of loads, copies and conditional blocks. `If`/`IfNot` are only
    given booleans here and `IfNil` tests for nil, so no truthiness rule has to be assumed."""
    registers = {0: None}
    code = chunk.code
    at = 1
    assert code[0].name == "Func"

    def skip_block(start):
        depth = 0
        for i in range(start, len(code)):
            if code[i].name in ("If", "IfNot", "IfNil"):
                depth += 1
            elif code[i].name == "IfEnd":
                if depth == 0:
                    return i + 1
                depth -= 1
        raise AssertionError("unclosed block")

    while True:
        op = code[at]
        name, a = op.name, op.operands
        at += 1
        if name == "Constant":
            registers[a[0]] = constants[a[1]]
        elif name == "Assign":
            registers[a[0]] = registers.get(a[1])
        elif name in ("If", "IfNot", "IfNil"):
            value = registers.get(a[0])
            if name != "IfNil":
                assert isinstance(value, bool), f"{name} on {value!r}"
            enter = value is None if name == "IfNil" else value == (name == "If")
            if not enter:
                at = skip_block(at)
        elif name == "IfEnd":
            pass
        elif name == "Return":
            return registers.get(a[0])
        else:
            raise AssertionError(f"unexpected {op}")
        registers[0] = None


@pytest.mark.parametrize("script, value", [
    ("let mut x = true; let y = nil; x &&= y ?? x; x", True),
    ("let mut x = false; let y = nil; x ||= y ?? x; x", False),
    ("let mut x = true; x &&= nil ?? x; x", True),
])
def test_logical_compound_assignment_reads_the_old_value(core, script, value):
    result = run(core, script)
    assert result.without_source_map() == []
    chunk = result.chunk
    assert evaluate(chunk, chunk.constants) == value


def test_repeated_constants_keep_their_first_index(core):
    numbers = [f"{i}.5" for i in range(300)]
    script = "; ".join(numbers + numbers[::-1] + ["-0.5", "0.5"])
    result = run(core, script)
    indexes = [int(line.split()[-1]) for line in result.listing()[1:-2]]
    assert indexes == list(range(300)) + list(range(299, -1, -1)) + [300, 0]
    assert result.constants() == [constant_key(i + 0.5) for i in range(300)] + [constant_key(-0.5)]
