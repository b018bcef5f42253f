#!/usr/bin/env bash
# Entry points of the project; README.md describes them.
#   ./build.sh run       install what is missing, build, run the scenario program
#   ./build.sh test      install what is missing, build, run every test through CTest
#   ./build.sh asan|tsan the in-process tests under a sanitizer preset
#   ./build.sh mingw     cross-build the library and its tests for Windows
#   ./build.sh windows   cross-build for Windows, run the Windows tests under Wine
#   ./build.sh bench     optimised build, then the benchmark (arguments go to it)
#   ./build.sh fuzz [SECONDS]  every fuzz target for SECONDS (default 60) each
#   ./build.sh lint      clang-format (check only) and clang-tidy over the sources
set -euo pipefail
cd "$(dirname "$0")"

base_packages=(cmake ninja-build g++ git nlohmann-json3-dev libcli11-dev libgtest-dev pkgconf)
# What the unit tests need beyond the build: the servers they start on
# 127.0.0.1 (git daemon comes with git), localedef with the locale sources,
# from which they generate the German locale they run git under, the shells
# and bash-completion that run qel's completion scripts, and groff, mandoc
# and man, which read its manual page.
test_packages=(lighttpd openssh-server openssh-client locales bash-completion zsh fish groff-base mandoc man-db)
windows_packages=(g++-mingw-w64-x86-64 googletest)
wine_packages=(wine64 wine)
fuzz_packages=(clang-14 libclang-rt-14-dev llvm-14)
# clang-format 14 is the version the tree is formatted with (each version
# formats a little differently); clang-tidy 19, because clang 14 cannot read
# libstdc++ 12's std::expected, which the library uses throughout.
lint_packages=(clang-format-14 clang-tidy-19)

# Installs the Debian packages given that are missing: with apt-get as root,
# through sudo when it needs no password, or else stops with one line
# naming the exact packages to install.
require_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      as_root=(sudo -n)
    else
      echo "missing packages; install them with: sudo apt-get install -y ${missing[*]}" >&2
      exit 1
    fi
  fi
  echo "installing: ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive without_services "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

# Runs "$@" (an installation, "${as_root[@]}" first) with Debian's
# invoke-rc.d told to start no service: a server package would otherwise
# start the system's own server (sshd on port 22, lighttpd on port 80), and
# the tests start servers of their own. A policy-rc.d that is already there
# (containers have one) is left as it is.
without_services() {
  local policy=/usr/sbin/policy-rc.d status=0
  if [ -e "$policy" ]; then
    "$@"
    return
  fi
  printf '#!/bin/sh\n# No service starts while build.sh installs packages.\nexit 101\n' |
    "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 755 "$policy"
  "$@" || status=$?
  "${as_root[@]}" rm -f "$policy"
  return "$status"
}

build() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" "${@:2}"
}

# Runs CTest for the mingw preset under Wine, in a Wine prefix inside the
# build tree (the test preset names the same one), so that nothing is written
# under $HOME. Wine's background processes inherit the streams of the first
# Windows program, and CTest would wait for them after every test: so the
# server and one trivial program are started first with every stream on
# /dev/null, and the server of this prefix is stopped at the end.
run_windows_tests() {
  export WINEPREFIX="$PWD/build/mingw/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
  mkdir -p "$WINEPREFIX"
  trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1
  ctest --no-tests=error --preset mingw "$@"
}

# Runs every fuzz target of tests/fuzz for $1 seconds. Each starts from its
# checked-in corpus (tests/fuzz/corpus/<target>/, only read) and a working
# corpus in the build tree, which keeps what earlier runs found. A failing
# input is written to build/fuzz/artifacts/; once the fault is fixed, it goes
# into the checked-in corpus, where the replay tests of ./build.sh test keep
# running it. A dictionary of tokens in tests/fuzz/dict/ named after the first
# word of a target's name (settings.dict for settings_load and settings_save)
# is given to it. The full libFuzzer output of each target lies in
# build/fuzz/logs/.
run_fuzz_targets() {
  local seconds=$1 corpus name log dict options failed=()
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
  mkdir -p build/fuzz/artifacts build/fuzz/logs
  for corpus in tests/fuzz/corpus/*/; do
    name=$(basename "$corpus")
    log=build/fuzz/logs/$name.log
    dict=tests/fuzz/dict/${name%%_*}.dict
    options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$name-")
    [ -f "$dict" ] && options+=(-dict="$dict")
    mkdir -p "build/fuzz/corpus/$name"
    if build/fuzz/tests/fuzz/"fuzz_$name" "${options[@]}" "build/fuzz/corpus/$name" "$corpus" >"$log" 2>&1; then
      echo "fuzz $name: $(grep -m1 '^stat::number_of_executed_units' "$log" | cut -d: -f4 | tr -d ' ') runs, no failure"
    else
      echo "fuzz $name: FAILED; the end of $log:" >&2
      tail -n 40 "$log" >&2
      failed+=("$name")
    fi
  done
  if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz targets that failed: ${failed[*]}" >&2
    return 1
  fi
}

# Checks the format of the sources of src/ and include/ (nothing is changed:
# `clang-format-14 -i FILE` mends a file it names) and runs clang-tidy with
# the tree's .clang-tidy over the library and the program, their headers
# under src/ and include/qel/ with them, two sources at a time. clang-tidy
# reads the compilation database of the default preset, which configuring
# writes; nothing is built.
run_lint() {
  local sources=()
  mapfile -t sources < <(find src include -name '*.cpp' -o -name '*.hpp' | sort)
  clang-format-14 --dry-run -Werror "${sources[@]}"
  cmake --preset default >/dev/null
  run-clang-tidy-19 -p build -j 2 -quiet "$PWD/src/" >build/clang-tidy.log 2>&1 || {
    grep -v '^Suppressed\|^Use -header-filter\|non-user code\|^clang-tidy-19 \|^\[' build/clang-tidy.log >&2
    echo "clang-tidy found problems; the whole report is in build/clang-tidy.log" >&2
    return 1
  }
}

command=${1:-test}
case "$command" in
  run)
    require_packages "${base_packages[@]}"
    build default
    exec build/tests/sync_post_commit "${@:2}"
    ;;
  test)
    require_packages "${base_packages[@]}" "${test_packages[@]}"
    build default
    ctest --no-tests=error --preset default "${@:2}"
    ;;
  asan | tsan)
    require_packages "${base_packages[@]}" "${test_packages[@]}"
    build "$command"
    ctest --no-tests=error --preset "$command" "${@:2}"
    ;;
  mingw)
    require_packages "${base_packages[@]}" "${windows_packages[@]}"
    build mingw
    ;;
  windows)
    require_packages "${base_packages[@]}" "${windows_packages[@]}" "${wine_packages[@]}"
    build mingw
    run_windows_tests "${@:2}"
    ;;
  bench)
    require_packages "${base_packages[@]}"
    # The benchmark and what it runs (the library, the scenario program);
    # the unit tests are not needed for it.
    build release --target qel_bench
    exec build/release/bench/qel_bench --json "${@:2}"
    ;;
  fuzz)
    require_packages "${base_packages[@]}" "${fuzz_packages[@]}"
    build fuzz
    run_fuzz_targets "${2:-60}"
    ;;
  lint)
    require_packages "${base_packages[@]}" "${lint_packages[@]}"
    run_lint
    ;;
  *)
    echo "usage: ./build.sh run|test|asan|tsan|mingw|windows|bench|fuzz [SECONDS]|lint" >&2
    exit 2
    ;;
esac
