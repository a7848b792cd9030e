#!/usr/bin/env bash
# The C++ tests and the Python tests again, with the core and the module built
# under AddressSanitizer and UndefinedBehaviorSanitizer. Run after
# tests/run_all.sh, which installs the system packages both need; then the
# exit tests under ThreadSanitizer.
#
# Each build of the module is installed into its own environment
# (build/venv-sanitized, build/venv-tsan);
# the interpreter is not built with the sanitizers, so their runtime is
# preloaded and leak detection is off for it (the interpreter keeps memory
# until exit by design).
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:-python3}
export PIP_CACHE_DIR=${PIP_CACHE_DIR:-$PWD/build/pip-cache}
export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/ccache}
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

build_dir=build/cpp-tests-sanitized
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build_dir" -j 2
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$build_dir" --output-on-failure

# An environment build/venv-NAME with the package built into build/module-NAME
# with compiler flags $2 and linker flags $3; sets $venv to it.
instrumented_venv() {
  venv=build/venv-$1
  [ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --upgrade pip >/dev/null
  "$venv/bin/python" -m pip install -q ".[test]" \
    --config-settings=build-dir="build/module-$1" \
    --config-settings=cmake.define.CMAKE_CXX_FLAGS="$2" \
    --config-settings=cmake.define.CMAKE_MODULE_LINKER_FLAGS="$3" \
    --config-settings=cmake.define.CMAKE_SHARED_LINKER_FLAGS="$3"
}

instrumented_venv sanitized "$flags" "-fsanitize=address,undefined"

# joblib's process pool lists a worker's children with pgrep when it stops
# the workers, and pgrep hangs with the sanitizer's runtime preloaded: the
# pool finds a pgrep that runs without it.
if pgrep_path=$(command -v pgrep); then
  tools=build/sanitizer-tools
  mkdir -p "$tools"
  printf '#!/bin/sh\nunset LD_PRELOAD\nexec %s "$@"\n' "$pgrep_path" > "$tools/pgrep"
  chmod +x "$tools/pgrep"
  export PATH="$PWD/$tools:$PATH"
fi

# libstdc++ is preloaded too: the interpreter does not link it, and the
# sanitizer must find its exception machinery at start-up.
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
  ASAN_OPTIONS=detect_leaks=0 PYTHONMALLOC=malloc DT_TESTS_SANITIZED=1 \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python

# The exit tests once more under ThreadSanitizer, which sees every reference
# dropped without the interpreter lock by a thread that the exiting
# interpreter ends. The other tests stay with the sanitizers above: the
# interpreter is not built with ThreadSanitizer, so its own locking is not
# seen, and only these tests look for races of that kind.
tsan_flags="-fsanitize=thread -fno-omit-frame-pointer -g"
instrumented_venv tsan "$tsan_flags" "-fsanitize=thread"
# Threads left unjoined at exit are no fault here: a daemon thread that the
# exit overtakes abandons its growth's workers, as it abandons itself.
LD_PRELOAD="$(g++ -print-file-name=libtsan.so) $(g++ -print-file-name=libstdc++.so)" \
  TSAN_OPTIONS=halt_on_error=1:report_thread_leaks=0 DT_TESTS_TSAN=1 \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python/dt/test_hostile_use.py \
  -k interpreter_exit
