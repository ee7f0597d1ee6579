# Shared by scripts/test and scripts/demo: installs what is missing, then
# configures and builds into build/. Sourced, not run.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$top/scripts/packages.sh"
require_packages "${korvane_test_packages[@]}"

cd "$top"
if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_WERROR=ON
fi
cmake --build build
