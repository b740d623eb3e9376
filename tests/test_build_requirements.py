"""Source builds: a missing library stops the CMake configuration with the
package to install, and the module's own library order keeps libre2 ahead of
the Arrow libraries."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import varnel_native

ROOT = pathlib.Path(__file__).resolve().parent.parent
CMAKE = shutil.which("cmake", path=os.pathsep.join([str(pathlib.Path(sys.executable).parent), os.environ["PATH"]]))


def configure(tmp_path, *options, pkg_config_modules=None):
    env = dict(os.environ)
    if pkg_config_modules is not None:
        # pkg-config then sees only these of the system's modules.
        libdir = tmp_path / "pkgconfig"
        libdir.mkdir()
        system = pathlib.Path(subprocess.run(["pkg-config", "--variable", "pcfiledir", "icu-uc"],
                                             capture_output=True, text=True, check=True).stdout.strip())
        for module in pkg_config_modules:
            (libdir / f"{module}.pc").symlink_to(system / f"{module}.pc")
        env.update(PKG_CONFIG_LIBDIR=str(libdir), PKG_CONFIG_PATH="")
    run = subprocess.run(
        [str(CMAKE), "-S", str(ROOT), "-B", str(tmp_path / "build"), "-DVARNEL_BUILD_MODULE=OFF",
         f"-DPython_EXECUTABLE={sys.executable}", *options],
        capture_output=True, text=True, env=env,
    )
    return run.returncode, " ".join((run.stdout + run.stderr).split())


def missing(what, debian, fedora, homebrew):
    return (f"{what} was not found. Install it with the package {debian} (Debian, Ubuntu), {fedora} (Fedora) "
            f"or {homebrew} (Homebrew), or add its prefix to CMAKE_PREFIX_PATH.")


@pytest.mark.skipif(CMAKE is None or shutil.which("pkg-config") is None, reason="needs cmake and pkg-config")
@pytest.mark.parametrize(
    "options, pkg_config_modules, message",
    [
        ((), [], missing("ICU (pkg-config module icu-uc)", "libicu-dev", "libicu-devel", "icu4c")),
        ((), ["icu-uc"], missing("RE2 (pkg-config module re2)", "libre2-dev", "re2-devel", "re2")),
        (("-DCMAKE_DISABLE_FIND_PACKAGE_simdjson=ON",), None,
         missing("simdjson", "libsimdjson-dev", "simdjson-devel", "simdjson")),
        (("-DVARNEL_BUILD_TESTS=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"), None,
         missing("GoogleTest (for VARNEL_BUILD_TESTS)", "libgtest-dev", "gtest-devel", "googletest")),
    ],
    ids=["ICU", "RE2", "simdjson", "GoogleTest"],
)
def test_a_missing_library_names_its_package(tmp_path, options, pkg_config_modules, message):
    status, output = configure(tmp_path, *options, pkg_config_modules=pkg_config_modules)
    assert status != 0
    assert message in output, output


def needed_libraries(path):
    elftools = pytest.importorskip("elftools.elf.elffile")
    with open(path, "rb") as file:
        dynamic = elftools.ELFFile(file).get_section_by_name(".dynamic")
        return [tag.needed for tag in dynamic.iter_tags() if tag.entry.d_tag == "DT_NEEDED"]


def test_libre2_comes_before_the_arrow_libraries():
    # libarrow_compute exports a different RE2 under the same names; the
    # loader takes the first library of this list that defines a symbol.
    needed = needed_libraries(varnel_native.__file__)
    position = {re.sub(r"(-[0-9a-f]{8})?\.so.*$", "", name): i for i, name in enumerate(needed)}
    if "libre2" not in position:
        pytest.skip(f"the module does not use RE2 yet: {needed}")
    assert position["libre2"] < position["libarrow_compute"], needed
