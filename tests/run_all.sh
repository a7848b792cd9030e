#!/usr/bin/env bash
# Installs what the tests need, builds and installs the module, then runs the
# C++ core tests (ctest) and the Python tests (pytest).
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:-python3}
sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi

if [ ! -f /usr/include/gtest/gtest.h ] || ! command -v cmake >/dev/null; then
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq libgtest-dev cmake g++ >/dev/null
fi

"$python" -m pip install -q --upgrade pip >/dev/null
"$python" -m pip install -q ".[test]"

build_dir=build/cpp-tests
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build "$build_dir" -j 2
ctest --test-dir "$build_dir" --output-on-failure

"$python" -m pytest -q tests/python
