#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Quenlar needs.
# Packages already installed are skipped; the package lists are refreshed only
# when something is missing (a fresh machine has none).
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-multimedia-dev libqt6opengl6-dev
  qt6-qpa-plugins
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libfftw3-dev nlohmann-json3-dev libssl-dev
  libxml2-dev libxml2-utils libicu-dev
  ffmpeg luajit
  clang libclang-rt-14-dev
  xvfb xauth fonts-dejavu-core locales
  gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
    exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
  echo "install-deps: could not install: ${missing[*]}" >&2
  exit 1
fi

# Verify: a package that apt reported as installed but is not there is an error.
for pkg in "${missing[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    echo "install-deps: package failed to install: $pkg" >&2
    exit 1
  fi
done
