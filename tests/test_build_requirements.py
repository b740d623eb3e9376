"""Source builds: a missing library stops the CMake configuration with the
package to install, and the module keeps its own RE2 to itself."""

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
        (("-DCMAKE_DISABLE_FIND_PACKAGE_simdjson=ON",), None,
         missing("simdjson", "libsimdjson-dev", "simdjson-devel", "simdjson")),
        (("-DVARNEL_BUILD_TESTS=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"), None,
         missing("GoogleTest (for VARNEL_BUILD_TESTS)", "libgtest-dev", "gtest-devel", "googletest")),
    ],
    ids=["ICU", "simdjson", "GoogleTest"],
)
def test_a_missing_library_names_its_package(tmp_path, options, pkg_config_modules, message):
    status, output = configure(tmp_path, *options, pkg_config_modules=pkg_config_modules)
    assert status != 0
    assert message in output, output


def dynamic_section_names(path):
    """The libraries the module needs and the names of its dynamic symbols."""
    elftools = pytest.importorskip("elftools.elf.elffile")
    with open(path, "rb") as file:
        elf = elftools.ELFFile(file)
        needed = [tag.needed for tag in elf.get_section_by_name(".dynamic").iter_tags()
                  if tag.entry.d_tag == "DT_NEEDED"]
        symbols = [symbol.name for symbol in elf.get_section_by_name(".dynsym").iter_symbols()]
    return needed, symbols


def test_the_module_neither_needs_nor_shows_any_re2_symbol():
    # libarrow_compute exports a different RE2 under the same names. The
    # module's private RE2 must stay invisible to the loader in both
    # directions: nothing of it exported (pyarrow's calls would bind to it
    # when the module is imported first) and nothing imported (the module's
    # calls would bind to Arrow's copy).
    needed, symbols = dynamic_section_names(varnel_native.__file__)
    assert not [name for name in needed if name.startswith("libre2")], needed
    assert not [name for name in symbols if "3re2" in name], [name for name in symbols if "3re2" in name][:5]
