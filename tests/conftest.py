import pathlib
import sys

# The tests import their builders (typed_program) from this folder.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "third_party_native: loads native code of another project that trips the sanitizers; "
        "scripts/test.sh runs these in the normal build only",
    )
