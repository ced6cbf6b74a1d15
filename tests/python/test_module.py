import subprocess
import sys


def test_all_lists_the_four_names_in_order(core):
    assert core.__all__ == ["compile", "get_diagnostic_message", "op_codes", "Config"]
    assert type(core.__all__) is list


def test_module_identity_and_documentation(core):
    assert core.__name__ == "ostrel._compiler.core"
    assert core.__doc__ == ""
    public = {name for name in vars(core) if not name.startswith("_")}
    assert public == set(core.__all__)


def test_functions_carry_text_signatures_only(core):
    expected = {
        core.compile: "(script, config)",
        core.get_diagnostic_message: "(code)",
        core.op_codes: "()",
        core.Config: "(**data)",
    }
    for function, signature in expected.items():
        assert function.__text_signature__ == signature
        assert not function.__doc__
    for function in (core.compile, core.get_diagnostic_message, core.op_codes):
        assert function.__module__ == "ostrel._compiler.core"


def test_op_codes_is_a_fresh_table_of_the_99_operations(core):
    table = core.op_codes()
    assert len(table) == 99
    assert sorted(table.values()) == list(range(99))
    spot_checks = {
        "Noop": 0, "Add": 1, "Pow": 6, "Pos": 7, "Not": 9, "Plus": 10, "Eq": 11, "Naeq": 18,
        "Same": 19, "In": 21, "InGlobal": 22, "Concat": 23, "AssertInit": 27, "Constant": 38,
        "Uninit": 39, "GetUpvalue": 42, "GetGlobalDyn": 45, "Record": 46, "Omit": 55, "Freeze": 62,
        "SliceExclusiveDyn": 76, "Length": 77, "Loop": 78, "LoopFor": 79, "LoopEnd": 82,
        "If": 85, "IfNotInit": 88, "Else": 91, "IfEnd": 92, "Func": 93, "FuncVarg": 94,
        "FuncEnd": 95, "Return": 96, "Call": 97, "CallDyn": 98,
    }
    assert {name: table[name] for name in spot_checks} == spot_checks
    again = core.op_codes()
    assert again == table and again is not table
    table.clear()
    assert len(core.op_codes()) == 99


def test_op_codes_takes_no_arguments(core):
    for call in (lambda: core.op_codes(1), lambda: core.op_codes(x=1)):
        try:
            call()
        except TypeError as error:
            assert "takes no" in str(error)
        else:
            raise AssertionError("op_codes accepted an argument")


def test_import_runs_nothing_else():
    code = "import ostrel._compiler.core as c; print(sorted(vars(c)))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stderr == ""
    names = [name for name in eval(out.stdout) if not name.startswith("__")]
    assert names == ["Config", "compile", "get_diagnostic_message", "op_codes"]
