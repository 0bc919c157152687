#!/usr/bin/env bash
# web/build_site.sh [NATIVE_BUILD [OUT]]: puts the page together as static
# files in OUT (build/web/site): the page, the kelu-codec package (its module
# and kelu_text.wasm, from the wasm preset) and names.json (made by the native
# build NATIVE_BUILD, build/default, from ICU). Any static server can serve it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=${1:-$root/build/default}
out=${2:-$root/build/web/site}

for need in "$root/bindings/js/kelu_text.wasm" "$native/web/names.json"; do
    if [ ! -f "$need" ]; then
        echo "build_site.sh: $need is missing (cmake --workflow --preset wasm; cmake --build $native)" >&2
        exit 1
    fi
done
rm -rf "$out"
mkdir -p "$out/kelu-codec"
cp "$root/web/index.html" "$root/web/app.js" "$root/web/style.css" "$out/"
cp "$root/bindings/js/kelu_codec.js" "$root/bindings/js/kelu_text.wasm" "$out/kelu-codec/"
cp "$native/web/names.json" "$out/"
echo "build_site.sh: the page is in $out"
