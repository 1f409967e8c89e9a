#!/usr/bin/env bash
# Installs what Scrivolt needs on Debian 12, builds it, then starts it ("run"), runs the
# whole test suite ("test") or makes the Debian package ("package").
set -euo pipefail

mode=${1:-run}
case "$mode" in
run | test | package) ;;
*)
    echo "usage: $0 [run|test|package]" >&2
    exit 2
    ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
build=${SCRIVOLT_BUILD_DIR:-$here/build}

packages=(
    cmake g++ make ccache
    qt6-base-dev qt6-base-private-dev libgl-dev libxcb1-dev
    libreoffice-writer-nogui libreoffice-dev
    poppler-utils libfontconfig-dev libpoppler-cpp-dev pkgconf
    # The fonts most documents ask for, or their twins of the same widths (Calibri, Cambria,
    # Arial, Times New Roman, Courier New), and broad coverage of scripts. The tests need
    # Liberation, Carlito, Caladea and DejaVu (their made-up fonts are DejaVu Sans renamed).
    fonts-liberation2 fonts-crosextra-carlito fonts-crosextra-caladea fonts-dejavu-core
    fonts-noto-core fonts-noto-cjk
    zip zlib1g-dev xvfb xauth
    librsvg2-bin gzip desktop-file-utils appstream man-db
)
if [ "$mode" = package ]; then
    packages+=(dpkg-dev file lintian)
fi
if [ "$mode" = test ]; then
    # The cluster test starts a private single-node Slurm with its own munge, and reads the
    # Kubernetes manifest.
    packages+=(slurmctld slurmd slurm-client munge python3-yaml)
    # The Kubernetes Job's init, run by the test of its container's command.
    packages+=(tini)
    # Locales whose paper size or script differs from C.UTF-8, for the test that the offices'
    # PDFs do not depend on the caller's locale.
    packages+=(locales)
    # Most machines have the URW fonts (Ghostscript brings them), which declare themselves
    # twins of the PostScript fonts: the tests run beside them as users' runs do.
    packages+=(fonts-urw-base35)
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

if [ "$mode" = test ]; then
    for locale in en_US ja_JP; do
        locale -a | grep -qx "$locale.utf8" || as_root localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
    done
fi

configure() {
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

case "$mode" in
run)
    # Only the program and the files it finds beside it; no tests, no benchmarks.
    configure
    cmake --build "$build" -j"$(nproc)" --target scrivolt scrivolt_support_files
    exec "$build/bin/scrivolt"
    ;;
test)
    configure
    cmake --build "$build" -j"$(nproc)"
    cd "$build"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 900
    ;;
package)
    # Built apart from the everyday build, with Debian's hardening flags and the /usr prefix.
    build=${SCRIVOLT_PACKAGE_BUILD_DIR:-$here/build-package}
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    configure -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
        -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
    cmake --build "$build" -j"$(nproc)"
    (cd "$build" && cpack -G DEB)
    deb=$(ls -t "$build"/scrivolt_*_*.deb | head -n 1)
    lintian --info "$deb" || true
    echo "Package: $deb"
    ;;
esac
