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


@pytest.mark.parametrize("script, listing, constants, diagnostics", BLOCKS + LOOPS + CONDITIONALS + FUNCTIONS)
def test_control_flow(core, script, listing, constants, diagnostics):
    check(core, script, listing, constants, diagnostics)


def test_a_loop_body_of_128_registers_has_the_wide_head(core):
    for count, head in [(127, "Loop 127"), (128, "Loop/w 128")]:
        body = " ".join(f"let a{i} = nil;" for i in range(count))
        listing = run(core, f"loop {{ {body} break; }};").listing()
        assert listing[1] == head
        assert listing[-3:] == ["LoopEnd", "Return 0", "FuncEnd"]
