#!/usr/bin/env bash
# build_examples.sh BUILD_FOLDER PROGRAM...
# Installs the library, moves the copy elsewhere, and builds the examples against it with CMake and with pkg-config.
set -euo pipefail

examples=$(cd "$(dirname "$0")/../../examples" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$1" --prefix "$work/installed"
mv "$work/installed" "$work/moved"

cmake -G Ninja -S "$examples" -B "$work/build" "-DCMAKE_PREFIX_PATH=$work/moved" "-DCMAKE_SYSTEM_NAME=$SYSTEM_NAME"
cmake --build "$work/build"
for program in "${@:2}"; do
    test -f "$work/build/$program"
done

read -ra flags <<<"$CFLAGS $(PKG_CONFIG_LIBDIR=$work/moved/lib/pkgconfig pkg-config --cflags --libs corvaapi)"
"$CC" "$examples/console.c" "${flags[@]}" -pthread -o "$work/console"
