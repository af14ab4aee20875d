"""Shared fixtures: the levels this machine has, and outputs of the Octave modules."""

import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

import nlstack
from nlstack import _core

LEVELS = ["portable", "avx2", "avx512"]


def available_levels():
    return LEVELS[:LEVELS.index(_core.cpu_simd_level()) + 1]


@pytest.fixture
def simd_level(request, monkeypatch):
    """NLSTACK_SIMD set to the level of the parameter, which must then be the active one."""
    level = request.param
    if level not in available_levels():
        pytest.skip(f"this CPU has no {level}")
    monkeypatch.setenv("NLSTACK_SIMD", level)
    assert nlstack.simd_level() == level
    return level


@pytest.fixture
def every_thread_used():
    """Small inputs split over as many threads as asked, as the C++ tests do."""
    previous = _core._set_minimum_work_per_thread(0)
    yield
    _core._set_minimum_work_per_thread(previous)


def _write(path, array):
    np.asarray(array, dtype=np.float64).ravel(order="F").tofile(path)


def _read(path):
    data = np.fromfile(path, dtype=np.float64)
    count = int(data[0])  # the dimension count, then the dimensions, then the values
    shape = tuple(int(d) for d in data[1:1 + count])
    return data[1 + count:].reshape(shape, order="F")


def _octave_literal(shape):
    return "[" + " ".join(str(d) for d in shape) + "]"


def run_octave(calls, workdir):
    """Runs each call in one octave-cli session; returns each call's outputs.

    calls: list of (module, arguments, nlhs, summed). Arguments are written
    as raw float64 in column order and read back with their shapes; with
    summed, the call's one output is summed over its columns (sum(., 2)).
    """
    octave_dir = os.environ.get("NLSTACK_OCTAVE_DIR")
    octave_cli = os.environ.get("NLSTACK_OCTAVE_CLI") or shutil.which("octave-cli")
    if not octave_dir or not octave_cli:
        pytest.skip("NLSTACK_OCTAVE_DIR and octave-cli are needed to compare with the Octave modules")
    workdir = pathlib.Path(workdir)
    lines = ["1;",
             "function x = rd(f, s) fid = fopen(f, 'r'); x = reshape(fread(fid, Inf, 'double'), s); fclose(fid); end",
             "function wr(f, x) fid = fopen(f, 'w'); fwrite(fid, [ndims(x) size(x)], 'double'); fwrite(fid, x, 'double'); fclose(fid); end",
             f"addpath('{octave_dir}');",
             "warning('off', 'nlstack:stackOutOfRange');"]
    for i, (module, arguments, nlhs, summed) in enumerate(calls):
        names = []
        for j, argument in enumerate(arguments):
            if isinstance(argument, str):  # an option's name or value
                names.append(f"'{argument}'")
                continue
            logical = np.asarray(argument).dtype == np.bool_  # a flag or a mask: Octave's logical
            array = np.asarray(argument, dtype=np.float64)
            shape = array.shape if array.ndim >= 2 else (1, array.size)
            path = workdir / f"c{i}_a{j}.bin"
            _write(path, array)
            read = f"rd('{path}', {_octave_literal(shape)})"
            names.append(f"logical({read})" if logical else read)
        outputs = [f"o{k}" for k in range(nlhs)]
        lines.append(f"[{', '.join(outputs)}] = {module}({', '.join(names)});")
        for k, name in enumerate(outputs):
            value = f"sum({name}, 2)" if summed else name
            lines.append(f"wr('{workdir / f'c{i}_o{k}.bin'}', {value});")
    script = workdir / "reference.m"
    script.write_text("\n".join(lines) + "\n")
    subprocess.run([octave_cli, "--no-gui", "--norc", "--no-history", "--quiet", str(script)], check=True,
                   cwd=workdir, timeout=600)
    return [[_read(workdir / f"c{i}_o{k}.bin") for k in range(call[2])] for i, call in enumerate(calls)]
