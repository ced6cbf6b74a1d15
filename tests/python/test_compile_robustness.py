"""No input may crash or hang the interpreter; deep inputs end in a whole-pass failure, and inputs
within the depth bounds still compile. Each script is built and compiled in a child interpreter,
on a thread with the default stack size."""

import pytest

from compile_helpers import compile_in_child, compile_on_stacks

LEXER_ERROR = 1002
PARSER_ERROR = 1003

# name -> (expression building the script, input mode, code expected among the diagnostics)
DEEP_INPUTS = {
    "parens": ("'(' * 100000 + '1' + ')' * 100000", "script", PARSER_ERROR),
    "brackets": ("'[' * 100000", "script", PARSER_ERROR),
    "braces": ("'{' * 100000 + '}' * 100000", "script", PARSER_ERROR),
    "prefix": ("'-' * 100000 + '1'", "script", PARSER_ERROR),
    "not": ("'!' * 100000 + 'x'", "script", PARSER_ERROR),
    "conditionals": ("'a ? ' * 100000 + 'b' + ' : c' * 100000", "script", PARSER_ERROR),
    "ifs": ("'if a { ' * 100000 + '1' + ' }' * 100000", "script", PARSER_ERROR),
    "else_if": ("'if a { 1 }' + ' else if a { 1 }' * 100000", "script", PARSER_ERROR),
    "sum": ("'a' + '+a' * 100000", "script", PARSER_ERROR),
    "calls": ("'f' + '()' * 100000", "script", PARSER_ERROR),
    "nested_fn": ("'fn f {' * 10000 + '}' * 10000", "script", PARSER_ERROR),
    "power": ("'x' + ' ^ x' * 3000", "script", PARSER_ERROR),
    "interpolations": ("'\"${' * 100000 + 'x' + '}\"' * 100000", "script", LEXER_ERROR),
    "template": ("'${' * 100000", "template", None),
    "minus_200k": ("'-' * 200000 + 'x'", "script", None),
    "fn_200k": ("'fn f {' * 200000", "script", None),
    "fields_200k": ("'x' + '.a' * 200000", "script", None),
    "coalesce_200k": ("'x' + ' ?? x' * 200000", "script", None),
}


@pytest.mark.parametrize("name", sorted(DEEP_INPUTS))
def test_deep_input_does_not_crash(name):
    source_expression, mode, expected = DEEP_INPUTS[name]
    has_bytes, codes = compile_in_child(source_expression, mode)
    if expected is not None:
        assert not has_bytes
        assert expected in codes


def test_nesting_past_the_depth_bound_is_only_a_parser_error():
    # The parser bounds how deep a tree may grow, so that every pass over it fits the stack.
    for source_expression in ("'fn f {' * 10000 + '}' * 10000", "'x' + ' ^ x' * 3000"):
        assert compile_in_child(source_expression) == (False, [PARSER_ERROR])


@pytest.mark.parametrize(
    "source_expression, codes",
    [
        ("'a' + '+a' * 3000", None),
        ("'f' + '()' * 3000", None),
        ("'if a { 1 }' + ' else if a { 1 }' * 2000", None),
        ("'x' + '.y' * 3000", None),
        ("'fn f {' * 2000 + '}' * 2000", [4002]),
        ("'x' + ' + x' * 3000", []),
        ("'x' + ' ^ x' * 2000", []),
        ("'let mut a = 0; fn f() { ' + 'a += 1; ' * 3000 + '}'", [4001, 4002]),
        # The deepest nesting of each lowered construct the parser accepts.
        ("'loop { ' * 1333 + 'break; } ' * 1333", []),
        ("'while c { ' * 1333 + '} ' * 1333", []),
        ("'for x in xs { ' * 1332 + 'x; } ' * 1332", []),
        ("'{ ' * 2498 + '} ' * 2498", []),
        ("'if a { ' * 1249 + '} ' * 1249", []),
        ("'match v { case [x] { ' * 1333 + 'x } } ' * 1333", []),
        ("'(fn { ' * 832 + '1' + ' })' * 832", []),
        ("'(a: ' * 2498 + '1' + ')' * 2498", []),
        ("'[' * 2499 + ']' * 2499", []),
        ("'a ? ' * 2498 + 'b' + ' : c' * 2498", [4007]),
        ("'f(' * 2498 + ')' * 2498", []),
        ("'x' + '::m()' * 2498", []),
        ("'let ' + '[' * 2498 + 'a' + ']' * 2498 + ' = v; a'", []),
        ("'v is ' + '(k: ' * 2497 + 'a' + ')' * 2497", [4001]),
        ('\'"\' + \'$(\"\' * 255 + \'x\' + \'\")\' * 255 + \'"\'', []),
    ],
)
def test_large_inputs_within_the_bounds_still_parse(source_expression, codes):
    has_bytes, found = compile_in_child(source_expression)
    assert PARSER_ERROR not in found and LEXER_ERROR not in found
    if codes is not None:
        assert (has_bytes, found) == (True, codes)


# The deepest input of each nesting family that the fixed bounds accept.
DEEPEST_ACCEPTED = {
    "parens": ("'(' * 2498 + '1' + ')' * 2498", "script"),
    "brackets": ("'[' * 2499 + ']' * 2499", "script"),
    "braces": ("'{ ' * 2498 + '} ' * 2498", "script"),
    "prefix": ("'-' * 2498 + '1'", "script"),
    "not": ("'!' * 2498 + 'x'", "script"),
    "conditionals": ("'a ? ' * 2498 + 'b' + ' : c' * 2498", "script"),
    "ifs": ("'if a { ' * 1249 + '1' + ' }' * 1249", "script"),
    "else_if": ("'if a { 1 }' + ' else if a { 1 }' * 2496", "script"),
    "sum": ("'a' + '+a' * 3999", "script"),
    "power": ("'x' + ' ^ x' * 2498", "script"),
    "calls": ("'f' + '()' * 3999", "script"),
    "fields": ("'x' + '.a' * 3999", "script"),
    "index": ("'x' + '[0]' * 3999", "script"),
    "extension_calls": ("'x' + '::m()' * 3999", "script"),
    "nested_fn": ("'fn f {' * 2000 + '}' * 2000", "script"),
    "fn_expressions": ("'(fn { ' * 832 + '1' + ' })' * 832", "script"),
    "records": ("'(a: ' * 2498 + '1' + ')' * 2498", "script"),
    "call_arguments": ("'f(' * 2499 + ')' * 2499", "script"),
    "loops": ("'loop { ' * 1333 + 'break; } ' * 1333", "script"),
    "for": ("'for x in xs { ' * 1332 + 'x; } ' * 1332", "script"),
    "match": ("'match v { case [x] { ' * 1999 + 'x' + ' } }' * 1999", "script"),
    "let_parens": ("'let ' + '(' * 2498 + 'x' + ')' * 2498 + ' = 1;'", "script"),
    "let_array": ("'let ' + '[' * 2498 + 'a' + ']' * 2498 + ' = v; a'", "script"),
    "is_record": ("'v is ' + '(k: ' * 2497 + 'a' + ')' * 2497", "script"),
    "paren_interpolations": ("'\"' + '$(\"' * 255 + 'x' + '\")' * 255 + '\"'", "script"),
    "brace_interpolations": ("'\"${' * 256 + 'x' + '}\"' * 256", "script"),
    "template": ("'${' * 2496 + 'x' + '}' * 2496", "template"),
}
SMALL_STACKS = [256 << 10, 512 << 10, 1 << 20]


@pytest.mark.parametrize("name", sorted(DEEPEST_ACCEPTED))
def test_deepest_accepted_input_on_small_stacks(name):
    # On the default stack the fixed bounds decide; on a small one the compile still returns,
    # with the same result or, when the stack guard trips, the whole-pass failure alone.
    source_expression, mode = DEEPEST_ACCEPTED[name]
    default, *small = compile_on_stacks(source_expression, mode, [0, *SMALL_STACKS])
    assert PARSER_ERROR not in default[1] and LEXER_ERROR not in default[1]
    for result in small:
        assert result in (default, (False, [PARSER_ERROR]), (False, [LEXER_ERROR]))
