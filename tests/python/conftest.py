import pytest

import ostrel._compiler.core as core_module


@pytest.fixture(scope="session")
def core():
    return core_module
