#!/usr/bin/env bash
# Installs the Debian packages that are missing: those of the build, the tests and the format
# check, or with --package those of the build and of making the Debian package.
set -euo pipefail
build=(cmake g++ make pkgconf qt6-base-dev libgl-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libwebp-dev
  qt6-translations-l10n)
tests=(libgtest-dev xvfb xauth fonts-dejavu-core)
checks=(clang-format)
package=(dpkg-dev file)
if [ "${1:-}" = "--package" ]; then
  packages=("${build[@]}" "${package[@]}")
else
  packages=("${build[@]}" "${tests[@]}" "${checks[@]}")
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  # sudo that works without a question, or one that asks for the password at a terminal.
  if command -v sudo >/dev/null && { sudo -n true 2>/dev/null || { [ -t 0 ] && sudo -v; }; }; then
    sudo=(sudo)
  else
    {
      echo "These Debian packages are missing: ${missing[*]}"
      echo "Installing them needs root, and sudo does not work for $(id -un). Run as root:"
      echo
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
      echo
      echo "and then this command again."
    } >&2
    exit 1
  fi
fi
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
