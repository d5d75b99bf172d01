# Shared helpers for the project's scripts. Source it; do not run it.

KOVHULM_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KOVHULM_JOBS="${KOVHULM_JOBS:-$(nproc)}"

# Packages every build needs on a fresh Debian 12 machine.
KOVHULM_BUILD_PACKAGES=(
    g++ cmake make git pkg-config
    juce-modules-source libjack-jackd2-dev
    libgtest-dev libbenchmark-dev
    fonts-roboto-unhinted
)

log() { printf '\n== %s\n' "$*"; }

_kovhulm_apt_updated=0

# Installs the named Debian packages that are missing (apt-get update first, once).
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    if [ $_kovhulm_apt_updated -eq 0 ]; then
        $sudo apt-get update -qq
        _kovhulm_apt_updated=1
    fi
    # jackd2 asks about real-time limits when it is installed; answer "no".
    echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections
    log "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures and builds one CMake build tree: configure_and_build DIR [cmake args...]
configure_and_build() {
    local dir="$1"; shift
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$KOVHULM_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "$@" >/dev/null
    cmake --build "$dir" --parallel "$KOVHULM_JOBS"
}
