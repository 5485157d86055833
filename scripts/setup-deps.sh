#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: asks apt only for what is missing. Runs as root (or via sudo).
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  firebird-dev libfbclient2
  zlib1g-dev libisal-dev libmspack-dev libcurl4-openssl-dev libgpgme-dev libssl-dev
  qt6-translations-l10n   # Qt's dialogs in German, French, Italian, Czech
  # Firebird server for tests and the demo
  firebird3.0-server firebird3.0-utils
  # peers used by tests
  cabextract gcab python3 python3-aiosmtpd dbus-daemon
  poppler-utils fonts-liberation2
  xvfb xauth xdotool trayer x11-utils
  procps iproute2
  # the object store of the off-site tests (a single-node Ceph with its S3
  # gateway), GnuPG for the keys they make, an independent S3 client
  ceph-mon ceph-osd radosgw ceph-common gnupg s3cmd uuid-runtime curl
  faketime   # the crash test moves the resident program's clock to a copy hour
  # benchmarks: each side's time and memory, the yardstick packers, and the
  # peer of the upload benchmark
  time xz-utils pigz rclone
  # the Debian package and its test (dpkg-shlibdeps needs file)
  dpkg-dev file lintian
  # the system test: a Debian root booted under systemd-nspawn
  debootstrap systemd-container
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
