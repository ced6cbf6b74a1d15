import pytest

NOTE = ["while processing 'code'"]

# Copied from the code table, not generated from the module's own data.
TRIPLES = {
    1001: ("Error", "InternalError", "发生未知内部错误"),
    1007: ("Error", "UnknownToken", "遇到未知的记号"),
    1009: ("Error", "InvalidReservedKeyword", "`$0` 是保留关键字，不能用作标识符"),
    1031: ("Error", "MissingSemicolon", "语句末尾缺少 `;`"),
    1068: ("Error", "MisuseOfGlobalKeyword",
           "`global` 关键字只能用作 `global.<name>`、`global[<name>]` 或 `in` 运算符右侧"),
    1071: ("Error", "UnexpectedPub", "在模块声明之外出现意外的 `pub`"),
    2001: ("Warning", "MisleadingNilVariable", "`$0` 不是空值；显式使用全局变量 `global.$0` 或空值 `nil`"),
    2011: ("Warning", "GlobalVariableNotDeclared", "全局变量 `$0` 未声明"),
    4001: ("Hint", "UnusedLocalVariable", "局部变量未使用；请考虑删除它或使用 `_` 忽略"),
    4009: ("Hint", "PreferUppercaseConstant", "常量 $0 建议使用大写"),
    5001: ("Reference", "VariableDeclaredHere", "...在此处声明"),
    5002: ("Reference", "FunctionDeclaredHere", "...在此处声明"),
    5004: ("Reference", "ParameterItDeclaredHere", "...在此处被该函数声明为自动参数 `it`"),
    10001: ("Unknown", "LocalConst", "Unknown error"),
    10035: ("Unknown", "String", "Unknown error"),
    10043: ("Unknown", "MatchExpression", "Unknown error"),
    11001: ("Unknown", "ReadLocal", "Unknown error"),
    11024: ("Unknown", "OmitNamedRecordFieldName", "Unknown error"),
    12000: ("Unknown", "SourceMap", "Unknown error"),
}

MARKERS = {
    1000: ("Unknown", "ErrorStart"), 1999: ("Unknown", "ErrorEnd"),
    2000: ("Warning", "WarningStart"), 2999: ("Unknown", "WarningEnd"),
    3000: ("Info", "InfoStart"), 3999: ("Unknown", "InfoEnd"),
    4000: ("Hint", "HintStart"), 4999: ("Unknown", "HintEnd"),
    5000: ("Reference", "ReferenceStart"), 5999: ("Unknown", "ReferenceEnd"),
    10000: ("Unknown", "TagStart"), 10999: ("Unknown", "TagEnd"),
    11000: ("Unknown", "TagRefStart"), 11999: ("Unknown", "TagRefEnd"),
}


@pytest.mark.parametrize("code", sorted(TRIPLES))
def test_documented_triples(core, code):
    result = core.get_diagnostic_message(code)
    assert type(result) is tuple and all(type(part) is str for part in result)
    assert result == TRIPLES[code]


@pytest.mark.parametrize("code", sorted(MARKERS))
def test_markers(core, code):
    assert core.get_diagnostic_message(code) == (*MARKERS[code], "Unknown error")


def test_keyword_and_index_conversions(core):
    class Index:
        def __index__(self):
            return 1016

    expected = core.get_diagnostic_message(1016)
    assert core.get_diagnostic_message(code=1016) == expected
    assert core.get_diagnostic_message(Index()) == expected
    assert core.get_diagnostic_message(**{"co" + "de": 1016}) == expected


def test_the_whole_table_answers(core):
    answered = [code for code in range(65536) if _answers(core, code)]
    assert len(answered) == 179


def _answers(core, code):
    try:
        core.get_diagnostic_message(code)
    except ValueError:
        return False
    return True


@pytest.mark.parametrize("code", [0, 999, 1072, 2012, 3001, 4010, 5007, 10044, 11025, 12001, 65535, True])
def test_values_outside_the_table(core, code):
    with pytest.raises(ValueError) as info:
        core.get_diagnostic_message(code)
    assert str(info.value) == f"No diagnostic message found for code {int(code)}"
    assert not hasattr(info.value, "__notes__")


@pytest.mark.parametrize("code", [-1, 65536, -(2**40), 2**40])
def test_out_of_range_values(core, code):
    with pytest.raises(OverflowError) as info:
        core.get_diagnostic_message(code)
    assert str(info.value) == "out of range integral type conversion attempted"
    assert info.value.__notes__ == NOTE


class Failing:
    def __index__(self):
        raise KeyError("from __index__")


class Truncatable:
    def __int__(self):
        return 1016


@pytest.mark.parametrize(
    "value, error, message",
    [
        (2**64, OverflowError, "Python int too large to convert to C long"),
        (1016.0, TypeError, "'float' object cannot be interpreted as an integer"),
        ("1016", TypeError, "'str' object cannot be interpreted as an integer"),
        (None, TypeError, "'NoneType' object cannot be interpreted as an integer"),
        (Truncatable(), TypeError, "'Truncatable' object cannot be interpreted as an integer"),
        (Failing(), KeyError, "'from __index__'"),
    ],
)
def test_conversion_errors_pass_through_with_the_note(core, value, error, message):
    with pytest.raises(error) as info:
        core.get_diagnostic_message(value)
    assert type(info.value) is error
    assert str(info.value) == message
    assert info.value.__notes__ == NOTE


def test_argument_errors(core):
    cases = [
        ((), {}, "get_diagnostic_message() missing 1 required positional argument: 'code'"),
        ((1, 2), {}, "get_diagnostic_message() takes 1 positional arguments but 2 were given"),
        ((), {"kode": 1}, "get_diagnostic_message() got an unexpected keyword argument 'kode'"),
        ((1,), {"code": 1}, "get_diagnostic_message() got multiple values for argument 'code'"),
    ]
    for args, kwargs, message in cases:
        with pytest.raises(TypeError) as info:
            core.get_diagnostic_message(*args, **kwargs)
        assert str(info.value) == message
