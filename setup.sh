#!/usr/bin/env bash
# Installs what Scrivolt needs on Debian 12, builds it, then starts it ("run"), runs the
# whole test suite ("test") or makes the Debian package ("package").
set -euo pipefail

mode=${1:-run}
here=$(cd "$(dirname "$0")" && pwd)
build=${SCRIVOLT_BUILD_DIR:-$here/build}

packages=(
    cmake g++ make ccache
    qt6-base-dev libgl-dev
    libreoffice-writer-nogui libreoffice-dev
    poppler-utils fonts-liberation2 fonts-noto-core
    zip xvfb xauth
    librsvg2-bin gzip desktop-file-utils appstream man-db
)
if [ "$mode" = package ]; then
    packages+=(dpkg-dev file lintian)
fi

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"

case "$mode" in
run)
    exec "$build/bin/scrivolt"
    ;;
test)
    cd "$build"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 900
    ;;
*)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac
