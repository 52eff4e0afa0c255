#!/usr/bin/env bash
# Builds the Debian package (build-pkg/tarvik_<version>_<arch>.deb), a release build with
# Debian's hardening flags, and installs it with apt-get; with --no-install it only builds it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --package

version=$(sed -n 's/^project(Tarvik VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
logged=$(sed -n '1s/^tarvik (\([^)]*\)).*/\1/p' packaging/changelog)
if [ "$version" != "$logged" ]; then
  echo "packaging/changelog starts with version $logged, the program is $version: add its entry." >&2
  exit 1
fi

flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
bash scripts/build.sh build-pkg -DCMAKE_BUILD_TYPE=Release -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_BENCH=OFF \
  -DTARVIK_BUILD_TOOLS=OFF -DTARVIK_FUZZ=OFF -DTARVIK_SANITIZE=OFF -DTARVIK_WERROR=OFF \
  "-DCMAKE_CXX_FLAGS=$(flags CPPFLAGS) $(flags CXXFLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)" \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON --target Tarvik tarvik-cli tarvik_docs
rm -f build-pkg/tarvik_*.deb
(cd build-pkg && cpack -G DEB >/dev/null)
deb=$(echo "$PWD"/build-pkg/tarvik_*.deb)
echo "Package: $deb"
[ "${1:-}" = "--no-install" ] && exit 0
bash scripts/setup.sh --deb "$deb"
