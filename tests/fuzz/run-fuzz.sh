#!/bin/sh
# Builds the timeline-import fuzzer with clang's libFuzzer and AddressSanitizer
# from the library sources it needs, then runs it briefly with the timeline
# fixtures as seeds. Exits 77 (skipped) when clang or its fuzzer runtime is
# missing.
#
#   run-fuzz.sh SOURCE_DIR BUILD_DIR [SECONDS]
set -eu

source_dir=$1
build_dir=$2
seconds=${3:-20}
skip=77

compiler=
for candidate in clang++ clang++-14; do
    if command -v "$candidate" >/dev/null 2>&1; then
        compiler=$candidate
        break
    fi
done
if [ -z "$compiler" ]; then
    echo "clang++ is not installed: fuzzing skipped."
    exit $skip
fi

mkdir -p "$build_dir"
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
cat >"$probe_dir/probe.cpp" <<'PROBE'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
PROBE
if ! "$compiler" -fsanitize=fuzzer,address "$probe_dir/probe.cpp" -o "$probe_dir/probe" >/dev/null 2>&1; then
    echo "$compiler has no libFuzzer or AddressSanitizer runtime: fuzzing skipped."
    exit $skip
fi

src=$source_dir/src/brevlund
sources="
$source_dir/tests/fuzz/xmeml_fuzz.cpp
$src/timeline/XMLSyncImport.cpp
$src/timeline/XMLSyncProject.cpp
$src/timeline/XMLLayoutDetection.cpp
$src/timeline/XMLStereoGrouping.cpp
$src/timeline/ResolveXML.cpp
$src/media/MediaTiming.cpp
$src/platform/XmlDocument.cpp
$src/platform/XmlMarkupScan.cpp
$src/platform/XmlParseMemory.cpp
$src/platform/XmlUnicode.cpp
$src/core/Errors.cpp
$src/core/FileURL.cpp
$src/core/NumberText.cpp
$src/core/Json.cpp
"
fuzzer=$build_dir/xmeml_fuzz
rebuild=no
if [ ! -x "$fuzzer" ]; then
    rebuild=yes
else
    for file in $sources $src/timeline/XMLSyncProject.hpp $src/timeline/XMLLayoutDetection.hpp $src/timeline/XMLStereoGrouping.hpp \
        $src/timeline/ResolveXML.hpp $src/media/MediaTiming.hpp $src/platform/Xml*.hpp $src/core/*.hpp; do
        if [ "$file" -nt "$fuzzer" ]; then
            rebuild=yes
            break
        fi
    done
fi
if [ $rebuild = yes ]; then
    echo "Building $fuzzer with $compiler"
    # shellcheck disable=SC2086
    "$compiler" -std=c++20 -g -O1 -ffp-contract=off \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$source_dir/src" $(pkg-config --cflags libxml-2.0 icu-uc) \
        $sources \
        $(pkg-config --libs libxml-2.0 icu-uc) \
        -o "$fuzzer"
fi

# The corpus grows in the build directory; the committed fixtures are only seeds.
corpus=$build_dir/corpus
mkdir -p "$corpus"
cp "$source_dir"/tests/brevlund/timeline/fixtures/*.xml "$corpus"/
cd "$build_dir"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -dict="$source_dir/tests/fuzz/xmeml.dict" -artifact_prefix="$build_dir/" "$corpus"
