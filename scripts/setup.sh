# Shared by scripts/test and scripts/demo: installs what is missing, then
# configures and builds into build/. Sourced, not run.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$top/scripts/packages.sh"
require_packages build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev libmount-dev libblkid-dev libx11-dev \
    fonts-dejavu-core desktop-file-utils appstream xvfb xauth xdotool x11-utils x11-apps \
    fusefat dosfstools mtools e2fsprogs qemu-system-common qemu-utils fuse3 at-spi2-core python3-pyatspi

cd "$top"
if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_WERROR=ON
fi
cmake --build build
