import pytest


@pytest.fixture
def config(core):
    return core.Config()


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("a", None, 3), {}, "compile() takes 2 positional arguments but 3 were given"),
        ((), {}, "compile() missing 2 required positional arguments: 'script' and 'config'"),
        (("a",), {}, "compile() missing 1 required positional argument: 'config'"),
        ((), {"config": None}, "compile() missing 1 required positional argument: 'script'"),
        (("a",), {"foo": 1}, "compile() got an unexpected keyword argument 'foo'"),
        (("a",), {"script": "b"}, "compile() got multiple values for argument 'script'"),
    ],
)
def test_parameter_list_errors(core, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        core.compile(*args, **kwargs)
    assert str(info.value) == message
    assert not hasattr(info.value, "__notes__")


@pytest.mark.parametrize(
    "script, config_value, message, note",
    [
        (1, None, "'int' object is not an instance of 'str'", "while processing 'script'"),
        (None, None, "'None' is not an instance of 'str'", "while processing 'script'"),
        (b"x", None, "'bytes' object is not an instance of 'str'", "while processing 'script'"),
        ("x", object(), "'object' object is not an instance of 'Config'", "while processing 'config'"),
        ("x", None, "'None' is not an instance of 'Config'", "while processing 'config'"),
        ("x", {"input_mode": "script"}, "'dict' object is not an instance of 'Config'", "while processing 'config'"),
    ],
)
def test_argument_type_errors(core, script, config_value, message, note):
    with pytest.raises(TypeError) as info:
        core.compile(script, config_value)
    assert str(info.value) == message
    assert info.value.__notes__ == [note]


def test_unencodable_script(core, config):
    with pytest.raises(UnicodeEncodeError) as info:
        core.compile("a\ud800b", config)
    assert info.value.__notes__ == ["while processing 'script'"]


def test_keywords_by_value(core, config):
    # Names built at run time are not interned.
    assert core.compile(**{"scr" + "ipt": "", "con" + "fig": config}) == core.compile("", config)
