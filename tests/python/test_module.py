def test_all_lists_the_four_names_in_order(core):
    assert core.__all__ == ["compile", "get_diagnostic_message", "op_codes", "Config"]
