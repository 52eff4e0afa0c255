#!/usr/bin/env bash
# Installs the Debian packages that are missing, through sudo when not run as root.
# Usage: setup.sh [--programs] [--xvfb] [--package] [--fuzz] [--deb FILE]
#   no option   what the build, the tests and the format check need (as CI runs them)
#   --programs  only what the build of the two programs needs
#   --xvfb      Xvfb, for a window where no display is there
#   --package   what making the Debian package needs
#   --fuzz      clang with its sanitizer and libFuzzer libraries
#   --deb FILE  installs (again) the package FILE with apt-get, which brings its dependencies
# Where neither root nor sudo can install, it says why, prints the line to run as root and fails.
set -euo pipefail
build=(cmake g++ make pkgconf qt6-base-dev libgl-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libwebp-dev
  qt6-translations-l10n)
tests=(libgtest-dev xvfb xauth fonts-dejavu-core)
checks=(clang-format)
xvfb=(xvfb xauth)
package=(dpkg-dev file)
# --no-install-recommends leaves out the runtime that -fsanitize=fuzzer links.
fuzz=(clang libclang-rt-14-dev)

packages=()
deb=
[ $# -eq 0 ] && packages=("${build[@]}" "${tests[@]}" "${checks[@]}")
while [ $# -gt 0 ]; do
  case $1 in
    --programs) packages+=("${build[@]}") ;;
    --xvfb) packages+=("${xvfb[@]}") ;;
    --package) packages+=("${build[@]}" "${package[@]}") ;;
    --fuzz) packages+=("${build[@]}" "${fuzz[@]}") ;;
    --deb)
      deb=${2:?--deb needs a package file}
      # apt-get takes a file only by a path with a slash.
      case $deb in */*) ;; *) deb=./$deb ;; esac
      shift
      ;;
    *)
      echo "setup.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Groups share packages: each is named once.
[ ${#missing[@]} -gt 0 ] && mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
missing_line=${missing[*]}
[ -z "$missing_line" ] && [ -z "$deb" ] && exit 0

# Why this user cannot run apt-get as root, or nothing when sudo will do.
why_no_root() {
  command -v sudo >/dev/null || { echo "sudo is not installed"; return; }
  local answer
  answer=$(sudo -n true 2>&1) && return
  # sudo asks for a password at the controlling terminal, whatever stdin is.
  if (exec </dev/tty) 2>/dev/null; then
    sudo -v || echo "sudo -v failed for $(id -un)"
    return
  fi
  # Its last line says why (those before it may be warnings such as an unresolved host name).
  answer=${answer##*$'\n'}
  answer=${answer#sudo: }
  case $answer in
    *password*) echo "sudo needs a password for $(id -un) (sudo -n: $answer) and there is no terminal to type it at" ;;
    *) echo "sudo -n failed for $(id -un): $answer" ;;
  esac
}

todo=()
[ -n "$missing_line" ] && todo+=("apt-get update && apt-get install -y --no-install-recommends $missing_line")
[ -n "$deb" ] && todo+=("apt-get install -y --reinstall $deb")
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  why=$(why_no_root)
  if [ -n "$why" ]; then
    {
      [ -n "$missing_line" ] && echo "These Debian packages are missing: $missing_line"
      echo "Installing needs root, and $why. Run as root:"
      echo
      printf '  %s\n' "${todo[@]}"
      [ -n "$missing_line" ] && printf '\n%s\n' "and then this command again."
    } >&2
    exit 1
  fi
  sudo=(sudo)
fi
if [ -n "$missing_line" ]; then
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ -n "$deb" ]; then
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall "$deb"
fi
