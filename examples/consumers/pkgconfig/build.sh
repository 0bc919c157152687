#!/bin/sh
# Builds the round trip program against an installed kelu_codec, and the
# kelu_text example against kelu_text (as <output>_text), found through
# pkg-config (set PKG_CONFIG_PATH to <prefix>/lib/pkgconfig for a private prefix).
#   sh build.sh [output]      CC, CFLAGS, LDFLAGS and PKG_CONFIG are honoured.
# At run time the loader must find the library: LD_LIBRARY_PATH=$(pkg-config --variable=libdir kelu_codec).
set -eu
pkg_config=${PKG_CONFIG:-pkg-config}
here=$(cd "$(dirname "$0")" && pwd)
output=${1:-round_trip}
# shellcheck disable=SC2046,SC2086
${CC:-cc} -std=c99 -Wall -Wextra -pedantic -Werror ${CFLAGS:-} $($pkg_config --cflags kelu_codec) \
    "$here/../round_trip.c" -o "$output" ${LDFLAGS:-} $($pkg_config --libs kelu_codec)
# shellcheck disable=SC2046,SC2086
${CC:-cc} -std=c99 -Wall -Wextra -pedantic -Werror ${CFLAGS:-} $($pkg_config --cflags kelu_text) \
    "$here/../../text_example.c" -o "${output}_text" ${LDFLAGS:-} $($pkg_config --libs kelu_text)
