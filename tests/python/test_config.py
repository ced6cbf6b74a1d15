import pytest

INVALID_MODE = "Invalid input_mode, expected 'script' or 'template'"


def test_class_identity(core):
    assert core.Config.__name__ == core.Config.__qualname__ == "Config"
    assert core.Config.__module__ == "builtins"
    assert repr(core.Config) == "<class 'builtins.Config'>"


def test_subclassing_is_refused(core):
    with pytest.raises(TypeError):
        class Derived(core.Config):
            pass
    with pytest.raises(TypeError):
        type("Derived", (core.Config,), {})


def test_instances_have_no_attributes(core):
    config = core.Config()
    assert not hasattr(config, "__dict__")
    with pytest.raises(AttributeError):
        config.input_mode = "script"


@pytest.mark.parametrize(
    "data",
    [
        {},
        {"input_mode": "script"},
        {"input_mode": "template"},
        {"report_errors": 0},
        {"input_mode": "template", "anything": object()},
    ],
)
def test_accepted_keywords(core, data):
    assert type(core.Config(**data)) is core.Config


@pytest.mark.parametrize(
    "mode",
    ["Script", "Template", "SCRIPT", "", "script\0", "scrip", "template ", None, 1, b"script", "\ud800", ["script"]],
)
def test_any_other_input_mode_is_a_value_error(core, mode):
    with pytest.raises(ValueError) as info:
        core.Config(input_mode=mode)
    assert type(info.value) is ValueError
    assert str(info.value) == INVALID_MODE
    assert info.value.__cause__ is None and info.value.__context__ is None


def test_positional_arguments_are_refused_unseen(core):
    class Exploding:
        def __eq__(self, other):
            raise AssertionError("looked at")

    with pytest.raises(TypeError) as one:
        core.Config(Exploding())
    assert str(one.value) == "Config.__new__() takes 0 positional arguments but 1 was given"
    with pytest.raises(TypeError) as two:
        core.Config("script", "template", input_mode="script")
    assert str(two.value) == "Config.__new__() takes 0 positional arguments but 2 were given"

