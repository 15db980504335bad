"""Builds subbandizer._core and the module it loads with the project's CMake build.

The extension is the reference host, the pipeline the subbandize tool runs on, and a pybind11 layer;
the module Subbandizer.so is built from the same checkout and installed beside the extension, so the
package always loads the effect it was built with. Needs the project's build packages (scripts/deps
build) and no network: pip install --no-build-isolation ./python, or pip wheel --no-build-isolation ./python
for a wheel that installs without a compiler. ISC license (LICENSE, a link to the project's).
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent
# The package carries the product's one version, written in the project's CMakeLists.txt.
VERSION = re.search(r"project\(Subbandizer VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             "-DSUBBANDIZER_BUILD_PYTHON=ON", "-DSUBBANDIZER_BUILD_TOOLS=ON",
             "-DSUBBANDIZER_BUILD_TESTS=OFF", "-DSUBBANDIZER_BUILD_BENCHMARKS=OFF",
             f"-DPYTHON_EXECUTABLE={sys.executable}"],
            check=True)
        # The machine is often shared: four jobs unless the user asks for another number.
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(["cmake", "--build", str(build), "--target", "sbz_python_core", "-j", jobs], check=True)
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        built = next((build / "python" / "subbandizer").glob("_core*.so"))
        shutil.copyfile(built, target)
        shutil.copyfile(build / "bin" / "Subbandizer.so", target.parent / "Subbandizer.so")


setup(version=VERSION, ext_modules=[CMakeExtension("subbandizer._core")], cmdclass={"build_ext": CMakeBuild})
