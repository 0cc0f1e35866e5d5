#!/usr/bin/env bash
# Makes the Windows zip from build/windows and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."

name=corvaapi-$(sed -n 's/^Version: //p' build/windows/corvaapi.pc)-win64
stage=build/package/$name
sources=$(cmake/windows_deps.sh prefix)/sources

rm -rf "$stage" "$stage.zip"
cmake --install build/windows --prefix "$stage" --strip >/dev/null
cp -r examples "$stage/"
cp build/windows/{console,viewer}.exe "$stage/bin/"
x86_64-w64-mingw32-strip "$stage"/bin/*.exe

# licence PACKAGE FILE: takes the text from the very sources that were built.
licence() {
    tar -xOf "$sources/$1"_*.orig.tar.* --wildcards --no-wildcards-match-slash "*/$2" >"$stage/licenses/$1-$2"
}
mkdir "$stage/licenses"
licence ffmpeg COPYING.LGPLv2.1
licence ffmpeg LICENSE.md
licence openssl LICENSE.txt
licence libusrsctp LICENSE.md
for package in libboost1.81-dev rapidjson-dev mingw-w64-common gcc-mingw-w64-base; do
    cp "/usr/share/doc/$package/copyright" "$stage/licenses/$package-copyright"
done
{
    cat docs/third_party_notices.md
    printf '\n## The sources of this build\n\n'
    (cd "$sources" && sha256sum -- * | sed 's/^/    /')
} >"$stage/THIRD_PARTY_NOTICES.md"

(cd build/package && cmake -E tar cf "$name.zip" --format=zip "$name")
echo "$stage.zip"
