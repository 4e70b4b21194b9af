#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the tool need.
# Only what is missing is installed; nothing is downloaded at build time.
#   scripts/install-deps.sh          everything: the tool, the tests and the package checks
#   scripts/install-deps.sh --tool   only what building the programs and the .deb needs
#                                    (the release preset)
set -euo pipefail

# dpkg-dev and file: CPack finds the programs' library dependencies with
# dpkg-shlibdeps, and the programs among the files with file.
tool_packages=(g++ cmake ninja-build qt6-base-dev fonts-dejavu-core dpkg-dev file libudev-dev
               pkg-config libftdi1-dev libusb-1.0-0-dev libcli11-dev nlohmann-json3-dev libpqxx-dev
               # job files (TOML) and their SHA-256 (libcrypto)
               libtomlplusplus-dev libssl-dev
               # kt7301 db serve: the HTTP server, TLS through GnuTLS (OpenSSL
               # gives its token compare and the saved page's policy hashes)
               libmicrohttpd-dev libgnutls28-dev)
# The test suite, the benchmarks and scripts/package-check.sh.
# sigrok-cli runs the bus decoder and reads the traces as PulseView does;
# GTKWave's vcd2fst and fst2vcd convert them.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev lintian desktop-file-utils appstream
               python3 sigrok-cli gtkwave
               # the database tests start a throwaway PostgreSQL server
               postgresql
               # db serve's TLS test makes a throwaway certificate
               openssl
               # umockdev shows kt7301 ports a made-up device tree through libudev
               umockdev libumockdev-dev
               # the line's page is tested in a real browser (headless)
               chromium
               # scripts/fuzz.sh: libFuzzer and the sanitizer runtimes come with clang
               clang libfuzzer-14-dev libclang-rt-14-dev)

case "${1:-}" in
    "") packages=("${tool_packages[@]}" "${test_packages[@]}") ;;
    --tool) packages=("${tool_packages[@]}") ;;
    *) echo "usage: $0 [--tool]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo=(sudo)
elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
    sudo=(sudo)   # asks for the password on the terminal
else
    echo "These packages are missing: ${missing[*]}" >&2
    echo "Install them as root with:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
fi

"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
