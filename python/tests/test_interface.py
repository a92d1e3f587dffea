"""The package against the C header: the sample record's layout, the
declared functions, and loading the library."""
import ctypes
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import ocuvia
from ocuvia import _library

HEADER = os.environ["OCUVIA_HEADER"]
SAMPLE_LAYOUT = os.environ["OCUVIA_SAMPLE_LAYOUT"]


def test_sample_dtype_is_laid_out_as_the_c_record():
    printed = subprocess.run([SAMPLE_LAYOUT], check=True, capture_output=True, text=True).stdout.split("\n")
    layout = [line.split() for line in printed if line.strip()]
    assert layout[-1] == ["sizeof", "152"]
    assert ocuvia.SAMPLE_DTYPE.itemsize == 152
    fields = ocuvia.SAMPLE_DTYPE.fields
    c_names = [name for name, _, _ in layout[:-1]]
    assert list(ocuvia.SAMPLE_DTYPE.names) == c_names
    for name, offset, size in layout[:-1]:
        dtype, at = fields[name][:2]
        assert (at, dtype.itemsize) == (int(offset), int(size)), name


def test_sample_fields_have_the_c_types():
    dtype = ocuvia.SAMPLE_DTYPE
    assert dtype["frameCount"] == np.uint64
    assert dtype["reportId"] == np.uint16
    assert dtype["leftGazeX"] == np.float32
    assert dtype["rightPupilFound"] == np.uint8
    assert dtype["trigger"] == np.uint8


def test_every_export_of_the_header_is_declared_and_nothing_else():
    with open(HEADER, encoding="utf-8") as header:
        exported = set(re.findall(r"OCUVIA_API\s+\w+\s+(dvoOcuvia\w+)\s*\(", header.read()))
    assert exported == set(_library.EXPORTS)
    library = ocuvia.library()
    for name, (result, arguments) in _library.EXPORTS.items():
        function = getattr(library, name)
        assert function.restype is result, name
        if arguments is not None:
            assert list(function.argtypes) == arguments, name
    assert library.dvoOcuviaGetLibVersion() == 6
    assert library.dvoOcuviaGetAbiVersion() == 1001
    assert library.dvoOcuviaSetScreenPixMM(ctypes.c_double(1.0), ctypes.c_int(2)) == 1


@pytest.mark.parametrize("setting", ["/nonexistent/libOcuvia.so.6", "SONAME"])
def test_a_library_that_cannot_be_loaded_gives_an_import_error_naming_what_was_tried(setting, tmp_path):
    environment = dict(os.environ)
    if setting == "SONAME":
        environment.pop("OCUVIA_LIBRARY")
        # No folder the loader searches holds the library in a build tree.
        environment.pop("LD_LIBRARY_PATH", None)
        expected = _library.SONAME
    else:
        environment["OCUVIA_LIBRARY"] = setting
        expected = setting
    script = "import ocuvia.validation\nimport ocuvia\ntry:\n    ocuvia.Tracker()\nexcept ImportError as e:\n    print(e)\n"
    found = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True,
                           check=True).stdout
    if setting == "SONAME" and "could not be loaded" not in found:
        pytest.skip("libOcuvia is installed on this machine")
    assert "libOcuvia could not be loaded" in found
    assert expected in found


def test_help_shows_the_tracker_and_its_enumerations_without_loading_the_library():
    environment = dict(os.environ, OCUVIA_LIBRARY="/nonexistent/libOcuvia.so.6")
    script = "import ocuvia, pydoc\nprint(pydoc.render_doc(ocuvia, renderer=pydoc.plaintext))\n"
    text = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True,
                          check=True).stdout
    for name in ("Tracker", "Eye", "Model", "Parameter", "ResultsType"):
        assert f"class {name}(" in text, name
