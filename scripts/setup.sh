#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the demo and the
# benchmarks need. Safe to run again: it only calls apt-get when something is
# missing, so a machine that has everything pays one dpkg query.
set -euo pipefail

PACKAGES=(
    # toolchain
    build-essential cmake ninja-build pkg-config git
    # libraries of the program
    qtbase5-dev qtbase5-dev-tools libqt5svg5 qt5keychain-dev
    # whether the X11 desktop composes translucent windows (frameless dialogs)
    libqt5x11extras5-dev
    libcurl4-openssl-dev libsqlite3-dev libssl-dev nlohmann-json3-dev libcpp-httplib-dev
    # libjpeg (the same library Qt decodes JPEG with): checks that a photo decodes in full
    libjpeg-dev
    # fonts: Thai text and the emoji of the sign-in dialogs must render
    fonts-noto-core fonts-thai-tlwg fonts-noto-color-emoji
    # full-width signs such as the new-project button's "＋"
    fonts-droid-fallback
    # tests: FTP server, Fernet oracle, Secret Service, display
    python3 python3-pyftpdlib python3-openssl python3-cryptography
    # tests: a third FTP client playing a camera against the camera receiver (besides curl and ftplib)
    lftp
    gnome-keyring dbus dbus-x11 libsecret-tools python3-dbus xvfb xauth
    # trying the demo under Xvfb: screenshots (import -window root) and clicks
    imagemagick xdotool
    # benchmarks and packaging
    libbenchmark-dev hyperfine curl openssl desktop-file-utils dpkg-dev file
    # checking the package as Debian and the software centres do
    lintian appstream
    # the photo resizer's benchmark measures against vipsthumbnail
    libvips-tools
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
