#!/usr/bin/env bash
# Runs every test: the C++ core tests (ctest) and the Python tests (pytest)
# against the installed package.
#
# Everything it makes stays under build/: a virtual environment of its own
# (build/test-venv, from $PYTHON, default python3), the build tree that
# compiles the module and the C++ tests together (build/tests), and the pip
# and ccache caches. Outside the repository it only installs, with apt-get and
# only when missing, the Debian packages libgtest-dev, cmake, g++,
# python3-venv and python3-dev. VERBOSE=1 shows pip's and the build's log.
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:-python3}
venv=build/test-venv
tree=build/tests
export PIP_CACHE_DIR=${PIP_CACHE_DIR:-$PWD/build/pip-cache}
export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/ccache}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

missing=()
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v cmake >/dev/null || missing+=(cmake)
command -v c++ >/dev/null || missing+=(g++)
"$python" -c 'import ensurepip' 2>/dev/null || missing+=(python3-venv)
"$python" -c 'import os, sysconfig; assert os.path.isfile(sysconfig.get_path("include") + "/Python.h")' \
  2>/dev/null || missing+=(python3-dev)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# A new environment, and a new build tree, when the interpreter differs from
# the one that made them.
made_by=$("$python" -c 'import sys; print(sys.executable, sys.version)')
if [ ! -x "$venv/bin/python" ] || [ "$(cat "$venv/made-by" 2>/dev/null)" != "$made_by" ]; then
  rm -rf "$tree"
  "$python" -m venv --clear "$venv"
  echo "$made_by" > "$venv/made-by"
fi

# The build requirements go into the environment itself and the build runs
# there without isolation: its paths stay the same from run to run, so a
# second run recompiles only what changed.
"$venv/bin/python" - > "$venv/build-requires.txt" <<'EOF'
try:
    import tomllib
except ImportError:  # Python before 3.11: pip's own copy of the same parser
    from pip._vendor import tomli as tomllib
with open("pyproject.toml", "rb") as project:
    print("\n".join(tomllib.load(project)["build-system"]["requires"]))
EOF
# wheel as well: the install below builds the packages that come only as
# source (the names data of the docs' gallery) in this environment too.
"$venv/bin/python" -m pip install -q -r "$venv/build-requires.txt" wheel
# pip's and the build's log only when asked for (VERBOSE=1); a failing build
# prints its own output either way.
pip_log=-q
if [ -n "${VERBOSE:-}" ]; then pip_log=-v; fi
"$venv/bin/python" -m pip install "$pip_log" --no-build-isolation \
  --config-settings=build-dir="$tree" --config-settings=cmake.define.BUILD_TESTING=ON ".[test,style,docs]"

ctest --test-dir "$tree" --output-on-failure -j 2
"$venv/bin/python" -m pytest -q tests/python

if [ "${DT_DOCS:-1}" != 0 ]; then
  # From scratch, so that every example of the gallery runs again.
  rm -rf docs/auto_examples docs/generated docs/sg_execution_times.rst build/docs
  DT_DOCS_OFFLINE=1 MPLBACKEND=agg "$venv/bin/python" -m sphinx -W --keep-going -q -b html \
    docs build/docs/html
fi
