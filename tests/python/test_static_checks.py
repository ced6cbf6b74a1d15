"""Script -> the warnings and hints of the expression pre-pass, in order, with every other
diagnostic but the source map. Ranges are marked in the source piece between « and »."""

import pytest

from compile_helpers import records, run

ALL_DIAGNOSTICS = [
    # Parentheses around what binds tightest already; the walk goes on inside them.
    ("(x);", [(4008, "«(x)»")]),
    ("((x));", [(4008, "«((x))»"), (4008, "(«(x)»)")]),
    ('(a.b); (a[0]); (x!); (1); ("s");',
     [(4008, "«(a.b)»"), (4008, "«(a[0])»"), (4008, "«(x!)»"), (4008, "«(1)»"), (4008, '«("s")»')]),
    ('(-x); (a + b); (a[1..2]); ("s"[0..1]);', []),
    # Pre-pass hints come before those given when the scope closes.
    ("let x = (1);", [(4008, "«(1)»"), (4001, "let «x»")]),
    # Only a literal object itself is reported, not one in parentheses.
    ('true.x; nil[0]; "s".y; (1).z;',
     [(2010, "«true»"), (2010, "«nil»"), (2010, '«"s"».y'), (4008, "«(1)»")]),
    ('1 + nil; 1 + "s"; -true; +nil; x ^ false; nan * 2; inf % 1; -5;',
     [(2006, "1 + «nil»"), (2006, '1 + «"s"»'), (2006, "-«true»"), (2006, "+«nil»"), (2006, "x ^ «false»")]),
    # Left operand, then right; operands are declared before their operator is checked.
    ("nil + true;", [(2006, "«nil» +"), (2006, "+ «true»")]),
    ("nil + (true - 1);", [(2006, "«true»"), (2006, "«nil»")]),
    # The whole list is pre-declared before any statement is compiled: the `and`, `or` and `not`
    # hints of emission follow every warning.
    ('true && 1; x || nil; !"s"; !false; true and 1; 1 or x; not nil;',
     [(2007, "true && «1»"), (2007, "x || «nil»"), (2007, '!«"s"»'), (2007, "true and «1»"), (2007, "«1» or"),
      (2007, "not «nil»"), (4003, "«and»"), (4004, "«or»"), (4005, "«not»")]),
    ('x < true; x >= nil; x =~ false; x < "s"; x > 1; x == true; x != nil;',
     [(2005, "x < «true»"), (2005, "x >= «nil»"), (2005, "x =~ «false»")]),
    # Right of `in` only, and then nothing else applies.
    ('x in 1; x not in "s"; 1 in x; true in false; x in nil;',
     [(2008, "x in «1»"), (2008, '«"s"»'), (2008, "true in «false»"), (2008, "x in «nil»")]),
    ("x ?? nil; nil ?? 1; 1 == nil; nil in x;", []),
]


CALLS_AND_AGGREGATES = [
    ("a ? b : c;", [(4007, "«a ? b : c»")]),
    ("(a ? b : c);", [(4007, "«a ? b : c»")]),
    ('1(); "s"(); f(nil + 1);', [(2009, "«1»()"), (2009, '«"s"»'), (2006, "«nil»")]),
    # Parentheses that make a name callee an expression are not reported; the rule looks one
    # level deep.
    ('(f)(1); (f)"s"; (a.b)(1); ((f))(2); (1)(); (f"s");',
     [(4008, "«(a.b)»"), (4008, "(«(f)»)(2)"), (4008, "«(1)»()")]),
    ("x::f((y), ..(z)); (x)::f(); 1::f();", [(4008, "«(y)»"), (4008, "«(z)»"), (4008, "«(x)»")]),
    ('"a$(x)"(); "a$(x)".y; "a$((x))";', [(2009, '«"a$(x)"»()'), (2010, '«"a$(x)"».y'), (4008, "«(x)»)\"")]),
    # Braces are the only way to write some records.
    ('((a: 1)); ({"a": 1}); (a: (x), b: [(y)]); ([1]);',
     [(4008, "«((a: 1))»"), (4008, "«(x)»"), (4008, "«(y)»"), (4008, "«([1])»"), (4006, '«{"a": 1}»')]),
    ("[(a), ..(b), (c)..(d)];", [(4008, "«(a)»"), (4008, "«(b)»"), (4008, "«(c)»"), (4008, "«(d)»")]),
    # `is` declares its names before the statement is compiled: an unread one is unused, a read
    # one is not.
    ("x is [a];", [(4001, "«a»")]),
    ("x is [a]; a", []),
    ("(y is [c]); c", []),
    ("x is ((b));", [(4008, "«((b))»"), (4008, "(«(b)»)"), (4001, "«b»")]),
]


ROWS = ALL_DIAGNOSTICS + CALLS_AND_AGGREGATES


@pytest.mark.parametrize("script, expected", ROWS, ids=[row[0] for row in ROWS])
def test_pre_pass_diagnostics(core, script, expected):
    result = run(core, script)
    assert result.without_source_map() == records(script, expected)
    assert result.image is not None
