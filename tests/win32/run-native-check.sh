#!/usr/bin/env bash
# Usage: run-native-check.sh SOURCE_DIR BINARY_DIR
# Builds the Win32 test program of the runner's native code with MinGW (again only when a source
# changed), signs a copy of it with a test certificate (openssl + osslsigncode) and a tampered copy
# of that, and runs it under Wine in the build tree's private prefix. Exits 77 (skipped) only when
# one of these tools is not installed.
set -euo pipefail
source_dir="$1"
binary_dir="$2"
mingw="$(command -v x86_64-w64-mingw32-g++ || true)"
windres="$(command -v x86_64-w64-mingw32-windres || true)"
wine="$(command -v wine64 || true)"
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; } || true
if [ -z "$mingw" ] || [ -z "$windres" ] || [ -z "$wine" ] || ! command -v osslsigncode >/dev/null ||
    ! command -v openssl >/dev/null; then
    echo "skipped: MinGW, wine64, osslsigncode or openssl is not installed"
    exit 77
fi

out="$binary_dir/win32-check"
exe="$out/native_check.exe"
mkdir -p "$out"
sources=("$source_dir/tests/win32/native_check.cpp" "$source_dir"/runner/win32/*.cpp)
if [ ! -f "$exe" ] || [ -n "$(find "$source_dir/tests/win32" "$source_dir/runner/win32" -newer "$exe" -type f -print -quit)" ]; then
    # The runner's resources as the product has them, less the manifest: its elevation request is
    # not what this check is about.
    "$windres" -I"$source_dir/runner/win32" "$source_dir/runner/win32/runner.rc" -o "$out/runner.res.o"
    "$mingw" -std=c++20 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -I"$source_dir/runner/win32" \
        "${sources[@]}" "$out/runner.res.o" -o "$exe.tmp" -static \
        -lversion -lwintrust -lcrypt32 -ldwmapi -lole32 -lshell32 -luser32 -ladvapi32
    mv "$exe.tmp" "$exe"
fi

# A test root and a code-signing certificate issued by it, made once per build tree; the program
# trusts the root in the prefix before it checks the signed copies.
signing="$out/signing"
if [ ! -f "$signing/root.der" ]; then
    rm -rf "$signing" && mkdir -p "$signing"
    cat >"$signing/openssl.cnf" <<'CNF'
[req]
distinguished_name = dn
[dn]
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Karvi Test Root" \
        -config "$signing/openssl.cnf" -extensions root -keyout "$signing/root.key" -out "$signing/root.crt" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -utf8 -subj "/CN=Karvi 测试 Signer" -config "$signing/openssl.cnf" \
        -keyout "$signing/signer.key" -out "$signing/signer.csr" 2>/dev/null
    openssl x509 -req -days 3650 -in "$signing/signer.csr" -CA "$signing/root.crt" -CAkey "$signing/root.key" \
        -CAcreateserial -extfile "$signing/openssl.cnf" -extensions signer -out "$signing/signer.crt" 2>/dev/null
    openssl x509 -in "$signing/root.crt" -outform DER -out "$signing/root.der"
fi
rm -f "$signing/signed.exe" "$signing/tampered.exe"
osslsigncode sign -certs "$signing/signer.crt" -key "$signing/signer.key" -in "$exe" -out "$signing/signed.exe" >/dev/null
cp "$signing/signed.exe" "$signing/tampered.exe"
printf 'X' | dd of="$signing/tampered.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
winpath() { local path="$1"; printf 'Z:%s' "${path//\//\\}"; }

prefix="$binary_dir/wine-prefix"
"$source_dir/tests/support/ensure-wine-prefix.sh" "$prefix" "$wine"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
status=0
timeout 300 "$wine" "$exe" --signed "$(winpath "$signing/root.der")" "$(winpath "$signing/signed.exe")" \
    "$(winpath "$signing/tampered.exe")" || status=$?
timeout 120 "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
exit $status
