#!/usr/bin/env bash
# Builds the .deb with the release preset and checks it as a distribution
# would: lintian (errors fail), the desktop entry, the AppStream metadata; then
# installs it, runs every program it puts in /usr/bin with --help and no
# display, and removes it again, also when a step fails.
# dpkg -i and -r need root: run as root or with sudo rights.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

step() { printf '== %s ==\n' "$*"; }
fail() { printf 'package-check: %s\n' "$*" >&2; exit 1; }

step "Release build and package"
rm -f build/release/*.deb
cmake --preset release
cmake --build --preset release --target package
debs=(build/release/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in build/release, found: ${debs[*]}"
deb=${debs[0]}
package=$(dpkg-deb --field "$deb" Package)
echo "$deb"
dpkg-deb --field "$deb"

step "lintian"
lintian --fail-on error --display-info "$deb"

tree=$(mktemp -d)
installed=false
cleanup() {
    if $installed; then
        "${as_root[@]}" dpkg -r "$package" >/dev/null || echo "package-check: could not remove $package" >&2
    fi
    rm -rf "$tree"
}
trap cleanup EXIT

# The files as the package ships them, not as they lie in the source tree.
dpkg-deb --extract "$deb" "$tree"

step "desktop-file-validate"
desktops=("$tree"/usr/share/applications/*.desktop)
[ -f "${desktops[0]}" ] || fail "the package has no desktop entry"
desktop-file-validate "${desktops[@]}"

step "appstreamcli validate --no-net"
metainfos=("$tree"/usr/share/metainfo/*.metainfo.xml)
[ -f "${metainfos[0]}" ] || fail "the package has no AppStream metainfo"
appstreamcli validate --no-net "${metainfos[@]}"
# The tree as a whole: the metainfo's launchable names a desktop entry the package ships.
appstreamcli validate-tree --no-net "$tree"

step "udev rules where kt7301 doctor names them"
# doctor names the ModemManager rule by /usr/lib/udev/rules.d/ when it is not installed.
for rule in 60-kt7301-ftdi.rules 61-kt7301-modemmanager.rules; do
    [ -f "$tree/usr/lib/udev/rules.d/$rule" ] || fail "the package has no /usr/lib/udev/rules.d/$rule"
done

step "dpkg -i"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    fail "$package is already installed; remove it first (dpkg -r $package)"
fi
installed=true
"${as_root[@]}" dpkg -i "$deb"

step "--help of each program in /usr/bin, without a display"
programs=()
while IFS= read -r path; do
    case "$path" in /usr/bin/?*) programs+=("$path") ;; esac
done < <(dpkg-query -L "$package")
printf '%s\n' "${programs[@]}" | grep -qx /usr/bin/kt7301-demo || fail "/usr/bin/kt7301-demo is not in the package"
# The window's help is answered before the windowing system starts.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/kt7301-demo --help | grep -q -- '--simulate' ||
    fail "kt7301-demo --help does not list --simulate"
for program in "${programs[@]}"; do
    echo "-- $program --help"
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help) ||
        fail "$program --help failed"
    printf '%s\n' "$out"
    [ -n "$out" ] || fail "$program --help printed nothing"
done

step "dpkg -r"
"${as_root[@]}" dpkg -r "$package"
installed=false
for program in "${programs[@]}"; do
    [ ! -e "$program" ] || fail "$program is still there after dpkg -r"
done
echo "package-check: $deb passed"
