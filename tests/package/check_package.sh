#!/usr/bin/env bash
# check_package.sh BUILD_DIR: packs the build's install rules as a Debian package, checks its
# file list and control data, then unpacks it and starts the program through a link from
# another folder: it must read the config.ini beside its real path and write beside it.
set -euo pipefail
BUILD=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$BUILD" && cpack -G DEB -B "$WORK/out" >"$WORK/cpack.log" 2>&1) ||
    { cat "$WORK/cpack.log" >&2; fail "cpack could not build the package"; }
DEB=$(ls "$WORK"/out/quillet_*.deb)

# Every file and link of the package, nothing more.
dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' |
    sort >"$WORK/files"
cat >"$WORK/expected" <<'LIST'
./opt/quillet/config.ini.example
./opt/quillet/quillet
./opt/quillet/smtpmailer
./opt/quillet/smtpmailer.ini.example
./usr/bin/quillet -> /opt/quillet/quillet
./usr/share/applications/quillet.desktop
./usr/share/icons/hicolor/scalable/apps/quillet.svg
LIST
diff -u "$WORK/expected" "$WORK/files" || fail "the package's files differ"

dpkg-deb -f "$DEB" Package | grep -qx quillet || fail "package name"
depends=$(dpkg-deb -f "$DEB" Depends)
for needed in libqt6sql6-ibase firebird3.0-server-core libqt6widgets6 libqpdf libcurl; do
    grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
dpkg-deb -e "$DEB" "$WORK/control"
[[ -x "$WORK/control/postinst" ]] || fail "no executable postinst"
for step in "groupadd --system quillet" "chgrp quillet /opt/quillet" "chmod 2775 /opt/quillet" \
    "cp /opt/quillet/config.ini.example /opt/quillet/config.ini"; do
    grep -qF "$step" "$WORK/control/postinst" || fail "postinst lacks: $step"
done
sh -n "$WORK/control/postinst" || fail "postinst is no valid shell script"
dpkg-deb --fsys-tarfile "$DEB" | tar -xO ./usr/share/applications/quillet.desktop >"$WORK/desktop"
grep -qx "Icon=quillet" "$WORK/desktop" || fail "menu entry without the icon"
grep -q "^Exec=.*/opt/quillet/quillet" "$WORK/desktop" || fail "menu entry does not start the program"

# Started through a link, from another folder, without a display.
dpkg-deb -x "$DEB" "$WORK/root"
PROGRAM="$WORK/root/opt/quillet"
printf '[database_local]\r\nEmployee="%s"\r\n' "$WORK/nowhere/marker-db.fdb" >"$PROGRAM/config.ini"
mkdir "$WORK/bin" "$WORK/elsewhere"
ln -s "$PROGRAM/quillet" "$WORK/bin/quillet"
status=0
(cd "$WORK/elsewhere" &&
    env -u DISPLAY -u QT_QPA_PLATFORM timeout 60 "$WORK/bin/quillet" -EMAIL nobody \
        >"$WORK/out.txt" 2>"$WORK/err.txt") || status=$?
[[ $status -ne 124 ]] || fail "the unattended run did not end"
[[ $status -ne 0 ]] || fail "a run without its database reported success"
grep -q "marker-db.fdb" "$WORK/err.txt" || { cat "$WORK/err.txt" >&2; fail "config.ini beside the real path was not read"; }
grep -q "marker-db.fdb" "$PROGRAM/quillet.log" || fail "no log beside the real path"
[[ -z "$(ls -A "$WORK/bin" | grep -v '^quillet$')" && -z "$(ls -A "$WORK/elsewhere")" ]] ||
    fail "the program wrote beside the link or in the working folder"
echo "package ok: $(basename "$DEB")"
