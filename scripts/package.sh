#!/usr/bin/env bash
# Builds the Debian package (build-pkg/tarvik_<version>_<arch>.deb) and installs it with
# apt-get; with --no-install it only builds it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --package
bash scripts/build.sh build-pkg -DCMAKE_BUILD_TYPE=Release -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON --target Tarvik tarvik-cli
rm -f build-pkg/tarvik_*.deb
(cd build-pkg && cpack -G DEB >/dev/null)
deb=$(echo "$PWD"/build-pkg/tarvik_*.deb)
echo "Package: $deb"
[ "${1:-}" = "--no-install" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  apt-get install -y "$deb"
elif command -v sudo >/dev/null && { sudo -n true 2>/dev/null || { [ -t 0 ] && sudo -v; }; }; then
  sudo apt-get install -y "$deb"
else
  echo "Installing needs root, and sudo does not work for $(id -un). Run as root:" >&2
  echo "  apt-get install -y $deb" >&2
  exit 1
fi
