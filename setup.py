"""pip's way to the Python package: the project's own CMake build of the
nlstack_python target (same flags as the modules), for the interpreter pip
runs, then the package folder it fills (build/<dir>/python/nlstack).

    python3 -m venv --system-site-packages env && env/bin/pip install --no-build-isolation .
"""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(os.environ.get("NLSTACK_PIP_BUILD_DIR", ROOT / "build" / "pip"))
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *generator, "-DCMAKE_BUILD_TYPE=Release",
                        f"-DNLSTACK_PYTHON={sys.executable}", "-DNLSTACK_REQUIRE_PYTHON=ON",
                        "-DNLSTACK_BUILD_TESTS=OFF", "-DNLSTACK_BUILD_BENCH=OFF", "-DNLSTACK_BUILD_OCTAVE=OFF",
                        "-DNLSTACK_BUILD_MATLAB=OFF"], check=True)
        jobs = os.environ.get("NLSTACK_JOBS", str(len(os.sched_getaffinity(0))))
        subprocess.run(["cmake", "--build", str(build), "--target", "nlstack_python", "-j", jobs], check=True)
        built = next((build / "python" / "nlstack").glob("_core*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)
        shutil.copyfile(build / "python" / "nlstack" / "_version.py", target.parent / "_version.py")


setup(
    name="nlstack",
    version=(ROOT / "VERSION").read_text().split()[0],
    description="Nonlocal patch matching and stack convolutions with the Octave modules' bits",
    license="BSD-3-Clause",
    packages=["nlstack", "nlstack.dask"],
    package_dir={"": "python"},
    ext_modules=[CMakeExtension("nlstack._core")],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    zip_safe=False,
)
