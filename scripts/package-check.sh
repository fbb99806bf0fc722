#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh left in dist/:
#  - both packages are there, at the project's version;
#  - lintian reports no error, and every warning it reports is one the
#    README lists (with its reason) under "Debian packages";
#  - the desktop entry passes desktop-file-validate and the metainfo
#    appstreamcli validate --no-net;
#  - unpacked with dpkg-deb -x, the expected files are there, the programs
#    run from there (quillon --version offscreen, quillon-cli --version,
#    quillon-devsim --help), each man page documents its program's options,
#    and quillon-cli links no Qt Gui or Widgets library;
#  - the tools are in place: the shell completion, the Ansible collection
#    (ansible-doc shows its modules from the unpacked tree) and the Wireshark
#    dissector in the folder Wireshark loads global Lua plugins from.
# Every program runs in a private network namespace with loopback only
# (tests/netns-run.sh), so nothing could leave the machine. Run as root.
# Exits non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")/.."

failures=0
fail() { echo "   FAILED: $*"; failures=$((failures + 1)); }
pass() { echo "   ok: $*"; }

version=$(sed -n 's/^project(Quillon VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
app_id=$(sed -n 's/^set(QUILLON_APP_ID "\(.*\)")/\1/p' CMakeLists.txt)
main_deb=dist/quillon_${version}_${arch}.deb
devsim_deb=dist/quillon-devsim_${version}_${arch}.deb
# The command line is part of the quillon package once its folder exists.
cli_expected=0
[ -f cli/CMakeLists.txt ] && cli_expected=1

echo "== package check: $main_deb, $devsim_deb"
for deb in "$main_deb" "$devsim_deb"; do
    [ -f "$deb" ] || { echo "   FAILED: $deb is missing (run scripts/package.sh first)"; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

# --- control fields --------------------------------------------------------
for deb in "$main_deb" "$devsim_deb"; do
    name=$(dpkg-deb -f "$deb" Package)
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$name: version is not $version"
    [ "$(dpkg-deb -f "$deb" Section)" = net ] || fail "$name: section is not net"
    dpkg-deb -f "$deb" Depends | grep -q 'libqt6core6 (>=' || fail "$name: Depends has no computed libqt6core6"
done
dpkg-deb -f "$main_deb" Depends | grep -q 'libqt6widgets6 (>=' || fail "quillon: Depends has no computed libqt6widgets6"
dpkg-deb -f "$main_deb" Recommends | grep -q 'fonts-liberation' || fail "quillon: does not recommend fonts-liberation"
pass "control fields (version $version, section net, computed dependencies)"

# --- lintian ---------------------------------------------------------------
lintian_out=$scratch/lintian.txt
lintian --fail-on error "$main_deb" "$devsim_deb" >"$lintian_out" 2>"$scratch/lintian.err"
lintian_status=$?
if [ $lintian_status -ne 0 ] || grep -q '^E: ' "$lintian_out"; then
    fail "lintian reports errors (exit status $lintian_status):"
    cat "$lintian_out" "$scratch/lintian.err" | sed 's/^/   | /'
else
    unlisted=0
    while read -r tag; do
        if ! grep -q "\`$tag\`" README.md; then
            fail "lintian warning $tag is not listed with its reason in the README"
            unlisted=1
        fi
    done < <(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$lintian_out" | sort -u)
    [ $unlisted -ne 0 ] || pass "lintian: no errors, $(grep -c '^W: ' "$lintian_out") warnings (all listed in the README)"
fi

# --- unpack ----------------------------------------------------------------
root=$scratch/root
dpkg-deb -x "$main_deb" "$root"
dpkg-deb -x "$devsim_deb" "$root"

expected=(
    usr/bin/quillon usr/bin/quillon-devsim
    "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml"
    "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    usr/share/man/man1/quillon.1.gz usr/share/man/man1/quillon-devsim.1.gz
    usr/share/doc/quillon/README.md usr/share/doc/quillon/copyright
    usr/share/doc/quillon/examples/provision-plan.csv
    usr/share/doc/quillon/examples/60-quillon-receive-buffer.conf
    usr/share/doc/quillon-devsim/copyright
)
for size in 16 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
lua_plugins=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/wireshark/plugins
collection=usr/share/ansible/collections/ansible_collections/quillon/fleet
expected+=("$lua_plugins/quillon.lua")
if [ $cli_expected = 1 ]; then
    expected+=(usr/bin/quillon-cli usr/share/man/man1/quillon-cli.1.gz
        usr/share/bash-completion/completions/quillon-cli
        usr/share/zsh/vendor-completions/_quillon-cli
        usr/share/fish/vendor_completions.d/quillon-cli.fish
        "$collection/galaxy.yml" "$collection/meta/runtime.yml"
        "$collection/plugins/modules/discover.py" "$collection/plugins/modules/provision.py"
        "$collection/plugins/module_utils/quillon_cli.py")
fi
missing=0
for path in "${expected[@]}"; do
    [ -e "$root/$path" ] || { fail "not in the packages: /$path"; missing=1; }
done
[ $missing -ne 0 ] || pass "${#expected[@]} expected files in place"
for size in 16 32 48 64 128 256; do
    file "$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png" | grep -q "PNG image data, $size x $size," ||
        fail "the ${size}x${size} icon is not a $size x $size PNG"
done
dpkg-deb -c "$devsim_deb" | grep -q 'usr/bin/quillon$' && fail "quillon-devsim holds the window"
dpkg-deb -c "$main_deb" | grep -q 'usr/bin/quillon-devsim$' && fail "quillon holds the simulator"

dpkg-deb -c "$main_deb" | grep -q -e '__pycache__' -e '\.pyc$' && fail "quillon holds compiled Python files"

# --- the tools: collection, dissector, completion ---------------------------
# Where Debian's Wireshark loads global Lua plugins (when it is installed).
if command -v tshark >/dev/null; then
    global_lua=$(tshark -G folders 2>/dev/null | sed -n 's/^Global Lua Plugins:[[:space:]]*//p')
    [ "$global_lua" = "/$lua_plugins" ] ||
        fail "the dissector is installed to /$lua_plugins, Wireshark loads global Lua plugins from $global_lua"
fi
if [ $cli_expected = 1 ]; then
    if command -v ansible-doc >/dev/null; then
        for module in discover provision; do
            HOME=$scratch ANSIBLE_COLLECTIONS_PATH=$root/usr/share/ansible/collections \
                ansible-doc "quillon.fleet.$module" >"$scratch/doc" 2>&1 && grep -q "QUILLON.FLEET.${module^^}" "$scratch/doc" ||
                { fail "ansible-doc quillon.fleet.$module from the unpacked package:"; sed 's/^/   | /' "$scratch/doc"; }
        done
    fi
    bash -n "$root/usr/share/bash-completion/completions/quillon-cli" || fail "the bash completion does not parse"
    pass "tools: dissector, collection (ansible-doc), completion"
fi

# --- desktop entry and metainfo --------------------------------------------
if desktop-file-validate "$root/usr/share/applications/$app_id.desktop" >"$scratch/dfv" 2>&1 &&
    ! grep -qE 'error|warning' "$scratch/dfv"; then
    pass "desktop-file-validate"
else
    fail "desktop-file-validate:"
    sed 's/^/   | /' "$scratch/dfv"
fi
if appstreamcli validate --no-net --no-color "$root/usr/share/metainfo/$app_id.metainfo.xml" >"$scratch/asv" 2>&1; then
    pass "appstreamcli validate --no-net"
else
    fail "appstreamcli validate --no-net:"
    sed 's/^/   | /' "$scratch/asv"
fi

# --- the unpacked programs ---------------------------------------------------
in_namespace() { tests/netns-run.sh "$@"; }
bin=$root/usr/bin

out=$(QT_QPA_PLATFORM=offscreen in_namespace "$bin/quillon" --version 2>&1)
[ "$(printf '%s\n' "$out" | head -n 1)" = "quillon $version" ] && pass "quillon --version: $out" || fail "quillon --version printed: $out"

if in_namespace "$bin/quillon-devsim" --help >"$scratch/devsim-help" 2>&1 &&
    grep -q -- '--count' "$scratch/devsim-help"; then
    pass "quillon-devsim --help"
else
    fail "quillon-devsim --help:"
    sed 's/^/   | /' "$scratch/devsim-help"
fi

if [ -e "$bin/quillon-cli" ]; then
    out=$(in_namespace "$bin/quillon-cli" --version 2>&1)
    echo "$out" | grep -q "$version" && pass "quillon-cli --version: $out" || fail "quillon-cli --version printed: $out"
    libraries=$(ldd "$bin/quillon-cli")
    if echo "$libraries" | grep -qE 'libQt6(Gui|Widgets)'; then
        fail "quillon-cli links Qt Gui or Widgets:"
        echo "$libraries" | grep -E 'libQt6' | sed 's/^/   | /'
    else
        pass "quillon-cli links no Qt Gui or Widgets library"
    fi
elif [ $cli_expected = 1 ]; then
    fail "quillon-cli is not in the quillon package"
else
    echo "   SKIPPED: quillon-cli checks (--version, ldd, man page): there is no cli/ folder in this tree yet"
fi

for program in quillon quillon-devsim quillon-cli; do
    [ -e "$bin/$program" ] || continue
    if in_namespace sh tests/check-manpage.sh "$bin/$program" "$root/usr/share/man/man1/$program.1.gz" \
        >"$scratch/man" 2>&1; then
        pass "man page of $program matches its --help"
    else
        fail "man page of $program:"
        sed 's/^/   | /' "$scratch/man"
    fi
done

if [ $failures -ne 0 ]; then
    echo "== package check: $failures failed"
    exit 1
fi
echo "== package check: all passed"
