# require_packages NAME...: installs the Debian packages that are missing
# when run as root; otherwise prints the apt-get line and stops. Sourced.
require_packages() {
    local missing=() package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        export DEBIAN_FRONTEND=noninteractive
        if [ -z "${KORVANE_APT_UPDATED:-}" ]; then
            apt-get update
            export KORVANE_APT_UPDATED=1
        fi
        apt-get install -y "${missing[@]}"
    else
        echo "These Debian packages are missing; install them first:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
}

# What building Korvane and running its tests need: scripts/setup.sh and
# scripts/test-sanitized install the same.
korvane_test_packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev libmount-dev libblkid-dev libx11-dev
    fonts-dejavu-core desktop-file-utils appstream xvfb xauth xdotool x11-utils x11-apps
    fusefat dosfstools mtools e2fsprogs qemu-system-common qemu-utils fuse3 p7zip-full at-spi2-core python3-pyatspi)
