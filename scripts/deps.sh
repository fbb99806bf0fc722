# Debian packages the project needs; sourced by the scripts in this folder.
QUILLON_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    fonts-liberation
    # the window tests in Debian's stock fonts (tst_fonts) and the firewall
    # rule that silences the devices (tst_desktop)
    fonts-dejavu-core fonts-cantarell nftables
    iproute2 util-linux
    # Debian packages (scripts/package.sh) and their checks
    dpkg-dev file lintian desktop-file-utils appstream groff-base
    # the tools' tests (tests/tools/): Ansible over SSH, tshark, shell completion
    python3 python3-yaml ansible-core openssh-server openssh-client
    tshark bash-completion zsh fish
)

install_deps() {
    local missing=()
    for p in "${QUILLON_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "== installing: ${missing[*]}"
        apt-get update -qq
        # tshark's package asks whether normal users may capture; answer no
        # beforehand (the tests capture as root) so the install never stops.
        echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}
