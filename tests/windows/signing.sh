#!/usr/bin/env bash
# Signing of the Windows files with a throwaway certificate made here: the
# program signed in place by scripts/sign-windows, the installer and its
# uninstaller signed as makensis writes them; each signature checked with
# `osslsigncode verify`. Without a certificate nothing changes and the script
# says so; a wrong password fails and leaves the file as it was.
# Usage: tests/windows/signing.sh WINDOWS_BUILD   (from the source folder)
set -euo pipefail
win=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
ok() { echo "ok: $*"; }

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=Vintor signing test" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
pass='throwaway pass ü'
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/test.pfx" -passout "pass:$pass"

exe="$work/VintorFolderOrganizer.exe"
cp "$win/VintorFolderOrganizer.exe" "$exe"
before=$(sha256sum <"$exe")

out=$(env -u VINTOR_SIGN_PFX scripts/sign-windows "$exe")
[[ $out == *"is not signed"* ]] || fail "no certificate, yet: $out"
[ "$(sha256sum <"$exe")" = "$before" ] || fail "the file changed without a certificate"
ok "without a certificate the file stays as it is and the script says so"

if VINTOR_SIGN_PFX="$work/test.pfx" VINTOR_SIGN_PASSWORD="wrong" scripts/sign-windows "$exe" >/dev/null 2>&1; then
  fail "a wrong password signed"
fi
[ "$(sha256sum <"$exe")" = "$before" ] || fail "a failed signing changed the file"
ok "a wrong password fails and leaves the file as it was"

export VINTOR_SIGN_PFX="$work/test.pfx" VINTOR_SIGN_PASSWORD="$pass"
scripts/sign-windows "$exe" >/dev/null
osslsigncode verify -CAfile "$work/cert.pem" -in "$exe" >"$work/verify.log" 2>&1 \
  || { cat "$work/verify.log"; fail "the program's signature does not verify"; }
ok "the program's signature verifies"

setup="$work/VintorFolderOrganizer-Setup-test.exe"
version=$(basename "$(ls "$win"/VintorFolderOrganizer-Setup-*.exe | head -1)" .exe)
version=${version#VintorFolderOrganizer-Setup-}
makensis -V2 -WX -DVERSION="$version" -DPUBLISHER=Vintor -DPROGRAM="$exe" -DICON="$win/icons/logo.ico" \
  -DPICTURE="$win/icons/installer-side.bmp" -DSIGN="$PWD/scripts/sign-windows" -DOUTFILE="$setup" \
  packaging/windows/installer.nsi >"$work/nsis.log" 2>&1 || { cat "$work/nsis.log"; fail "makensis"; }
signed=$(grep -c 'sign-windows: .* signed$' "$work/nsis.log" || true)
[ "$signed" = 2 ] || { cat "$work/nsis.log"; fail "the uninstaller and the installer: $signed signed"; }
osslsigncode verify -CAfile "$work/cert.pem" -in "$setup" >"$work/verify.log" 2>&1 \
  || { cat "$work/verify.log"; fail "the installer's signature does not verify"; }
ok "the uninstaller and the installer are signed as they are written; the installer's signature verifies"
