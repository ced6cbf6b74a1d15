"""Blocks, loops, `if`, the conditional, `match` and `fn` expressions: script -> listing, constants
and diagnostics. A block-like expression ending the script is its value (compiled into register
1); followed by `;` it is a statement whose value is not needed (target 0)."""

import pytest

from compile_helpers import case, check, run

BLOCKS = [
    case("{ 1 }", "Func 0 0 1; Constant 1 0; Return 1; FuncEnd", [1.0]),
    # A block is a scope of the same frame: its names take the next registers.
    case("{ let a = 1; a }", "Func 0 0 2; Constant 2 0; Assign 1 2; Return 1; FuncEnd", [1.0]),
    case("let x = {}; x", "Func 0 0 2; Assign 1 0; Assign 2 1; Return 2; FuncEnd"),
    case("{ fn f() {} 1 }", "Func 0 0 2; Func 2 0 0; Return 0; FuncEnd; Constant 1 0; Return 1; FuncEnd", [1.0],
         [(4002, "fn «f»")]),
    case("{ let a = 1; }; a",
         "Func 0 0 2; Constant 2 0; GetGlobal 1 1; Return 1; FuncEnd", [1.0, "a"], [(4001, "let «a»")]),
]

LOOPS = [
    # The loop's value comes from break, through the frame around the body.
    case("let x = loop { break 5; }; x",
         "Func 0 0 2; Loop 1; Constant 1 0; SetUpvalue 1 1 1; Break; LoopEnd; Assign 2 1; Return 2; FuncEnd",
         [5.0]),
    case("loop { break; };", "Func 0 0 0; Loop 0; Break; LoopEnd; Return 0; FuncEnd"),
    case("loop { break; }", "Func 0 0 1; Loop 0; SetUpvalue 0 1 1; Break; LoopEnd; Return 1; FuncEnd"),
    case("loop { let a = 1; if a { continue; } }",
         "Func 0 0 1; Loop 2; Constant 1 0; Assign 2 1; If 2; Continue; IfEnd; LoopEnd; Return 1; FuncEnd",
         [1.0]),
    # Upvalues count loop frames: one, then two.
    case("let a = 1; loop { a; break; }",
         "Func 0 0 2; Constant 1 0; Loop 0; GetUpvalue 0 1 1; SetUpvalue 0 1 2; Break; LoopEnd; Return 2; FuncEnd",
         [1.0]),
    case("let a = 1; loop { loop { a; break; } break; }",
         "Func 0 0 2; Constant 1 0; Loop 0; Loop 0; GetUpvalue 0 2 1; Break; LoopEnd; SetUpvalue 0 1 2; Break; "
         "LoopEnd; Return 2; FuncEnd", [1.0]),
    case("let a = 1; loop { fn f() { a } break f; }",
         "Func 0 0 2; Constant 1 0; Loop 1; Func 1 0 1; GetUpvalue 1 2 1; Return 1; FuncEnd; SetUpvalue 1 1 2; "
         "Break; LoopEnd; Return 2; FuncEnd", [1.0]),
    # The condition is register 1 of the loop frame.
    case("while c { };",
         "Func 0 0 0; Loop 1; GetGlobal 1 0; IfNot 1; Break; IfEnd; LoopEnd; Return 0; FuncEnd", ["c"]),
    case("while c { }",
         "Func 0 0 1; Uninit 1; Loop 1; GetGlobal 1 0; IfNot 1; Break; IfEnd; LoopEnd; IfNotInit 1; Assign 1 0; "
         "IfEnd; Return 1; FuncEnd", ["c"]),
    # Without a target, an else block gets a register of the enclosing frame, without Uninit.
    case("while c {} else { 1 };",
         "Func 0 0 1; Loop 1; GetGlobal 1 0; IfNot 1; Break; IfEnd; LoopEnd; IfNotInit 1; Constant 1 1; IfEnd; "
         "Return 0; FuncEnd", ["c", 1.0]),
    case("let r = while c { break 1; } else { 2 }; r",
         "Func 0 0 2; Uninit 1; Loop 2; GetGlobal 1 0; IfNot 1; Break; IfEnd; Constant 2 1; SetUpvalue 2 1 1; "
         "Break; LoopEnd; IfNotInit 1; Constant 1 2; IfEnd; Assign 2 1; Return 2; FuncEnd", ["c", 1.0, 2.0]),
    # The condition is compiled in the loop: a break there stores into the loop's result.
    case("while { break 1; } {};",
         "Func 0 0 0; Loop 2; Constant 2 0; SetUpvalue 2 1 0; Break; IfNot 1; Break; IfEnd; LoopEnd; "
         "Return 0; FuncEnd", [1.0]),
    case("while 1 {};",
         "Func 0 0 0; Loop 1; Constant 1 0; IfNot 1; Break; IfEnd; LoopEnd; Return 0; FuncEnd", [1.0],
         [(2007, "while «1»")]),
    # An else block belongs to no loop, even inside another loop.
    case("loop { while c {} else { break; }; break; }",
         "Func 0 0 1; Loop 1; Loop 1; GetGlobal 1 0; IfNot 1; Break; IfEnd; LoopEnd; IfNotInit 1; Assign 1 0; "
         "IfEnd; SetUpvalue 0 1 1; Break; LoopEnd; Return 1; FuncEnd", [],
         [(1066, "else { «break;» }")]),
    case("continue;", "Func 0 0 0; Return 0; FuncEnd", [], [(1067, "«continue;»")]),
]

FOR_LOOPS = [
    # The iterable's registers belong to the enclosing frame; the loop value is register 1 of the
    # loop frame, and the loop variables are bound from it after the body's names are declared.
    case("for x in 1..3 { x; }",
         "Func 0 0 3; Constant 2 0; Constant 3 1; Uninit 1; LoopRange 2 2 3; Assign 2 1; Assign 0 2; LoopEnd; "
         "IfNotInit 1; Assign 1 0; IfEnd; Return 1; FuncEnd", [1.0, 3.0]),
    case("for x in 1..<3 { x; };",
         "Func 0 0 2; Constant 1 0; Constant 2 1; LoopRangeExclusive 2 1 2; Assign 2 1; Assign 0 2; LoopEnd; "
         "Return 0; FuncEnd", [1.0, 3.0]),
    case("for x in xs { x; };",
         "Func 0 0 1; GetGlobal 1 0; LoopFor 2 1 0; Assign 2 1; Assign 0 2; LoopEnd; Return 0; FuncEnd", ["xs"]),
    case("for [a, b] in xs { a; b; };",
         "Func 0 0 1; GetGlobal 1 0; LoopFor 6 1 0; IsArray 2 1; If 2; GetIndex 3 1 0; Assign 4 3; GetIndex 5 1 1; "
         "Assign 6 5; Else; Assign 4 0; Assign 6 0; IfEnd; Assign 0 4; Assign 0 6; LoopEnd; Return 0; FuncEnd",
         ["xs"]),
    # The iterable already sees the loop variable, not yet bound.
    case("for x in x { };", "Func 0 0 0; LoopFor 1 0 0; Assign 1 1; LoopEnd; Return 0; FuncEnd", [],
         [(1064, "in «x»"), (5001, "for «x»")]),
    case("let r = for x in xs { break x; } else { 0 }; r",
         "Func 0 0 3; GetGlobal 3 0; Uninit 1; LoopFor 2 3 0; Assign 2 1; SetUpvalue 2 1 1; Break; LoopEnd; "
         "IfNotInit 1; Constant 1 1; IfEnd; Assign 2 1; Return 2; FuncEnd", ["xs", 0.0]),
    case("for x in xs {} else { 1 };",
         "Func 0 0 2; GetGlobal 1 0; LoopFor 2 1 0; Assign 2 1; LoopEnd; IfNotInit 2; Constant 2 1; IfEnd; "
         "Return 0; FuncEnd", ["xs", 1.0], [(4001, "for «x»")]),
    # Through two loop frames.
    case("let a = 1; for x in xs { a; for y in ys { a; x; } }",
         "Func 0 0 3; Constant 1 0; GetGlobal 3 1; Uninit 2; LoopFor 3 3 0; Assign 2 1; GetUpvalue 0 1 1; "
         "GetGlobal 3 2; LoopFor 2 3 0; Assign 2 1; GetUpvalue 0 2 1; GetUpvalue 0 1 2; LoopEnd; LoopEnd; "
         "IfNotInit 2; Assign 2 0; IfEnd; Return 2; FuncEnd", [1.0, "xs", "ys"], [(4001, "for «y»")]),
    # A name bound by `is` in the iterable belongs to the enclosing frame: the body reads it one
    # frame up.
    case("for x in (v is y) { y; };",
         "Func 0 0 3; GetGlobal 3 0; Constant 2 1; Assign 1 3; LoopFor 2 2 0; Assign 2 1; GetUpvalue 0 1 1; "
         "LoopEnd; Return 0; FuncEnd", ["v", True], [(4001, "for «x»")]),
    # The iterable belongs to no loop.
    case("loop { for x in { break; } {}; break; };",
         "Func 0 0 0; Loop 1; Assign 1 0; LoopFor 2 1 0; Assign 2 1; LoopEnd; Break; LoopEnd; Return 0; FuncEnd", [],
         [(1066, "in { «break;» }"), (4001, "for «x»")]),
]

MATCHES = [
    # IfNot done { test into done; If done { body } } per case: once a case matched, the rest
    # are skipped.
    case("match v { case 1 { 2 } case _ { 3 } }",
         "Func 0 0 4; GetGlobal 2 0; Constant 3 1; Assign 1 0; IfNot 3; Constant 4 2; Same 3 4 2; If 3; "
         "Constant 1 3; IfEnd; IfEnd; IfNot 3; Constant 3 4; If 3; Constant 1 5; IfEnd; IfEnd; Return 1; FuncEnd",
         ["v", False, 1.0, 2.0, True, 3.0]),
    case("match v { case x if x > 1 { x } }",
         "Func 0 0 5; GetGlobal 2 0; Constant 3 1; Assign 1 0; IfNot 3; Constant 3 2; Assign 4 2; If 3; "
         "Constant 5 3; Gt 3 4 5; IfEnd; If 3; Assign 1 4; IfEnd; IfEnd; Return 1; FuncEnd",
         ["v", False, True, 1.0]),
    case("match v { case _ { 1 } };",
         "Func 0 0 2; GetGlobal 1 0; Constant 2 1; IfNot 2; Constant 2 2; If 2; Constant 0 3; IfEnd; IfEnd; "
         "Return 0; FuncEnd", ["v", False, True, 1.0]),
    # The subject is read in place, before any case scope exists.
    case("let v = 1; match v { case 1 { } }",
         "Func 0 0 4; Constant 1 0; Constant 3 1; Assign 2 0; IfNot 3; Constant 4 0; Same 3 4 1; If 3; "
         "Assign 2 0; IfEnd; IfEnd; Return 2; FuncEnd", [1.0, False]),
    case("match x {}", "Func 0 0 3; GetGlobal 2 0; Constant 3 1; Assign 1 0; Return 1; FuncEnd", ["x", False],
         [(2003, "«match»")]),
    # The subject goes through the pre-pass: its `is` names exist before it is compiled.
    case("let a = match (v is [k]) { case true { k } }; a",
         "Func 0 0 11; GetGlobal 5 0; IsArray 4 5; If 4; GetIndex 7 5 0; Constant 6 1; Assign 3 7; And 4 4 6; "
         "Else; Assign 3 0; IfEnd; If 4; Length 8 5; Constant 9 2; Eq 4 8 9; IfEnd; Constant 10 3; Assign 1 0; "
         "IfNot 10; Constant 11 1; Same 10 11 4; If 10; Assign 1 3; IfEnd; IfEnd; Assign 2 1; Return 2; FuncEnd",
         ["v", True, 1.0, False]),
    case("match (x) { case _ {} };",
         "Func 0 0 2; GetGlobal 1 0; Constant 2 1; IfNot 2; Constant 2 2; If 2; IfEnd; IfEnd; Return 0; FuncEnd",
         ["x", False, True], [(4008, "match «(x)»")]),
]

CONDITIONALS = [
    case("if c { 1 }",
         "Func 0 0 2; GetGlobal 2 0; If 2; Constant 1 1; Else; Assign 1 0; IfEnd; Return 1; FuncEnd", ["c", 1.0]),
    case("if c { 1 };", "Func 0 0 1; GetGlobal 1 0; If 1; Constant 0 1; IfEnd; Return 0; FuncEnd", ["c", 1.0]),
    case("if c { 1 } else if d { 2 } else { 3 }",
         "Func 0 0 3; GetGlobal 2 0; If 2; Constant 1 1; Else; GetGlobal 3 2; If 3; Constant 1 3; Else; "
         "Constant 1 4; IfEnd; IfEnd; Return 1; FuncEnd", ["c", 1.0, "d", 2.0, 3.0]),
    # The condition is computed inside the if's scope: a local is copied, not read in place.
    case("let a = true; if a {};",
         "Func 0 0 2; Constant 1 0; Assign 2 1; If 2; IfEnd; Return 0; FuncEnd", [True]),
    case("if true {}; if false {}; if nil {}; if \"s\" {};",
         "Func 0 0 4; Constant 1 0; If 1; IfEnd; Constant 2 1; If 2; IfEnd; Assign 3 0; If 3; IfEnd; "
         "Constant 4 2; If 4; IfEnd; Return 0; FuncEnd", [True, False, "s"],
         [(2007, "if «nil»"), (2007, 'if «"s"»')]),
    case("c ? 1 : 2",
         "Func 0 0 2; GetGlobal 2 0; If 2; Constant 1 1; Else; Constant 1 2; IfEnd; Return 1; FuncEnd",
         ["c", 1.0, 2.0], [(4007, "«c ? 1 : 2»")]),
    case("1 ? a : b",
         "Func 0 0 2; Constant 2 0; If 2; GetGlobal 1 1; Else; GetGlobal 1 2; IfEnd; Return 1; FuncEnd",
         [1.0, "a", "b"], [(4007, "«1 ? a : b»"), (2007, "«1» ?")]),
]

FUNCTIONS = [
    case("let f = fn (a) { a }; f",
         "Func 0 0 2; Func 1 1 2; Assign 2 1; Return 2; FuncEnd; Assign 2 1; Return 2; FuncEnd"),
    # Without a parameter list the function has `it`.
    case("let f = fn { it }; f",
         "Func 0 0 2; Func 1 1 2; Assign 2 1; Return 2; FuncEnd; Assign 2 1; Return 2; FuncEnd"),
    # A function expression does not take the loop context along.
    case("loop { let f = fn { break; }; f; break; }",
         "Func 0 0 1; Loop 1; Func 1 1 1; Return 0; FuncEnd; Assign 0 1; SetUpvalue 0 1 1; Break; LoopEnd; "
         "Return 1; FuncEnd", [], [(1066, "{ «break;» }")]),
]


@pytest.mark.parametrize("script, listing, constants, diagnostics", BLOCKS + LOOPS + FOR_LOOPS + MATCHES + CONDITIONALS + FUNCTIONS)
def test_control_flow(core, script, listing, constants, diagnostics):
    check(core, script, listing, constants, diagnostics)


def test_a_loop_body_of_128_registers_has_the_wide_head(core):
    for count, head in [(127, "Loop 127"), (128, "Loop/w 128")]:
        body = " ".join(f"let a{i} = nil;" for i in range(count))
        listing = run(core, f"loop {{ {body} break; }};").listing()
        assert listing[1] == head
        assert listing[-3:] == ["LoopEnd", "Return 0", "FuncEnd"]


@pytest.mark.parametrize("count, head", [(253, "LoopRange 2 254 255"), (254, "LoopRange/w 2 255 256")])
def test_loop_heads_go_wide_with_the_iterable_past_register_255(core, count, head):
    lets = " ".join(f"let a{i} = nil;" for i in range(count))
    assert head in run(core, f"{lets} for x in 1..3 {{ x; }};").listing()
