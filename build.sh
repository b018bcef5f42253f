#!/usr/bin/env bash
# Entry points of the project; README.md describes them.
#   ./build.sh run       install what is missing, build, run the scenario program
#   ./build.sh test      install what is missing, build, run every test through CTest
#   ./build.sh asan|tsan the whole test suite under a sanitizer preset
#   ./build.sh mingw     cross-build the library and its tests for Windows
#   ./build.sh windows   cross-build for Windows, run the Windows tests under Wine
#   ./build.sh bench     optimised build, then the benchmark (arguments go to it)
set -euo pipefail
cd "$(dirname "$0")"

base_packages=(cmake ninja-build g++ git nlohmann-json3-dev libcli11-dev libgtest-dev pkgconf)
windows_packages=(g++-mingw-w64-x86-64 googletest)
wine_packages=(wine64 wine)

# Installs the Debian packages given that are missing: with apt-get as root,
# through sudo when it needs no password, or else stops with one line
# naming the exact packages to install.
require_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local apt=(apt-get)
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      apt=(sudo -n apt-get)
    else
      echo "missing packages; install them with: sudo apt-get install -y ${missing[*]}" >&2
      exit 1
    fi
  fi
  echo "installing: ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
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

command=${1:-test}
case "$command" in
  run)
    require_packages "${base_packages[@]}"
    build default
    exec build/tests/sync_post_commit "${@:2}"
    ;;
  test)
    require_packages "${base_packages[@]}"
    build default
    ctest --no-tests=error --preset default "${@:2}"
    ;;
  asan | tsan)
    require_packages "${base_packages[@]}"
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
  *)
    echo "usage: ./build.sh run|test|asan|tsan|mingw|windows|bench" >&2
    exit 2
    ;;
esac
