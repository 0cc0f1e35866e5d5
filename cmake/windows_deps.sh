#!/usr/bin/env bash
# Cross-builds OpenSSL, FFmpeg and usrsctp for MinGW-w64 from Debian's sources, into a cache that clones share.
#   windows_deps.sh          builds what is missing
#   windows_deps.sh prefix   prints where the result goes
set -euo pipefail

host=x86_64-w64-mingw32
openssl_options=(mingw64 "--cross-compile-prefix=$host-" CC=gcc-posix --libdir=lib
    '--openssldir=/Program Files/Common Files/SSL'
    no-shared no-module no-dso no-engine no-tests no-autoload-config no-ui-console no-comp
    # With an exit handler or a pinned module, a host that has unloaded the DLL crashes when it exits.
    no-atexit no-pinshared)
ffmpeg_options=(--target-os=mingw32 --arch=x86_64 "--cross-prefix=$host-" "--cc=$host-gcc-posix"
    --enable-static --disable-shared --disable-everything --disable-autodetect --disable-programs --disable-doc
    --disable-debug --disable-network --disable-avformat --disable-avdevice --disable-avfilter --disable-swresample
    --disable-postproc --enable-w32threads --enable-swscale
    --enable-decoder=h264,hevc,mpeg4,mjpeg,aac,aac_latm,adpcm_g726,adpcm_g726le,pcm_alaw,pcm_mulaw
    --enable-parser=h264,hevc,mpeg4video,mjpeg,aac,aac_latm)
usrsctp_options=(-DCMAKE_SYSTEM_NAME=Windows "-DCMAKE_C_COMPILER=$host-gcc-posix" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_FLAGS=-D_WIN32_WINNT=0x0601 '-DSCTP_STDINT_INCLUDE=<stdint.h>'"
    -Dsctp_build_programs=0 -Dsctp_werror=0 -Dsctp_debug=0 -Dsctp_inet=0 -Dsctp_inet6=0)

# The versions of the native packages stand for the sources', so that finding the cache needs no network.
key=$({
    dpkg-query -W libssl-dev libavcodec-dev libusrsctp-dev g++-mingw-w64-x86-64-posix
    echo "${openssl_options[@]}" "${ffmpeg_options[@]}" "${usrsctp_options[@]}"
} | sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/corva
prefix=$cache/windows-$key

if [ "${1:-}" = prefix ]; then
    echo "$prefix"
    exit
fi

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
[ ! -e "$prefix/complete" ] || exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Uses a private source list, derived from the machine's Debian mirror, so that apt's own lists stay untouched.
download() {
    local apt=$work/apt file
    mkdir -p "$apt"/{parts,lists/partial,cache} "$prefix/sources"
    for file in /etc/apt/sources.list.d/debian*.sources; do
        [ ! -f "$file" ] || sed 's/^Types:.*/Types: deb-src/' "$file" >"$apt/parts/${file##*/}"
    done
    if [ -z "$(ls "$apt/parts")" ]; then
        sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt/parts/debian.list"
    fi
    local options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/parts"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o Acquire::Retries=3)
    apt-get "${options[@]}" update
    cd "$prefix/sources"
    apt-get "${options[@]}" source --download-only --tar-only openssl ffmpeg libusrsctp
    rm -f ./*.debian.tar.* ./*.asc
}

unpack() {
    mkdir "$work/$1"
    cd "$work/$1"
    tar -xf "$prefix/sources/$1"_*.orig.tar.* --strip-components=1
}

build_openssl() {
    unpack openssl
    perl Configure "${openssl_options[@]}" "--prefix=$prefix"
    make -j"$(nproc)" build_libs
    make install_dev
}

build_ffmpeg() {
    unpack ffmpeg
    ./configure "${ffmpeg_options[@]}" "--prefix=$prefix"
    make -j"$(nproc)"
    make install-libs install-headers
}

build_usrsctp() {
    unpack libusrsctp
    cmake -G Ninja -B out "${usrsctp_options[@]}"
    cmake --build out
    cp out/usrsctplib/libusrsctp.a "$prefix/lib/"
    cp usrsctplib/usrsctp.h "$prefix/include/"
}

step() {
    echo "==> $1"
    set +e
    (set -e; "$2") >"$work/log" 2>&1
    local status=$?
    set -e
    if [ $status -ne 0 ]; then
        tail -n 40 "$work/log" >&2
        echo "Failed: $1" >&2
        exit 1
    fi
}

rm -rf "$prefix"
step "Downloading the sources of OpenSSL, FFmpeg and usrsctp" download
step "Cross-building OpenSSL (once; about two minutes)" build_openssl
step "Cross-building FFmpeg (once; about two minutes)" build_ffmpeg
step "Cross-building usrsctp" build_usrsctp
# Only these two folders: the rest of /usr/include would shadow MinGW's headers.
ln -s /usr/include/boost /usr/include/rapidjson "$prefix/include/"
touch "$prefix/complete"
