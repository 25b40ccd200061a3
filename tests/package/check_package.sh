#!/usr/bin/env bash
# check_package.sh BUILD_DIR: packs the build's install rules as a Debian package, checks its
# file list and control data, runs its set-up script on a copy of the unpacked files, then
# unpacks it and starts the program through a link from another folder: it must read the
# config.ini beside its real path and write beside it.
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
sh -n "$WORK/control/postinst" || fail "postinst is no valid shell script"

# The set-up run for real, twice, as dpkg runs it on installing and on upgrading: in a mount
# namespace of its own, where copies of the unpacked /opt and of /etc stand in for the machine's
# (the whole of /etc, since groupadd replaces /etc/group by renaming a new file over it and
# keeps backups and locks beside it). Needs root, as CI has; a run that cannot do it fails.
unshare -m true 2>"$WORK/unshare.txt" ||
    { cat "$WORK/unshare.txt" >&2; fail "unshare -m is not permitted here (run as root)"; }
dpkg-deb -x "$DEB" "$WORK/setup"
SETUP="$WORK/setup/opt/quillet"
cp -a /etc "$WORK/etc"
for file in group gshadow; do # the group is new to this machine, whatever the real one holds
    [[ -e "$WORK/etc/$file" ]] && sed -i '/^quillet:/d' "$WORK/etc/$file"
done
[[ $(stat -c %a "$SETUP") != 2775 ]] || fail "the unpacked folder is set up already"
before=$(md5sum /etc/group)
configure() {
    # shellcheck disable=SC2016 # expanded by the inner shell, from its arguments
    unshare -m sh -c 'mount --bind "$1" /etc && mount --bind "$2" /opt && sh "$3" configure' \
        configure "$WORK/etc" "$WORK/setup/opt" "$WORK/control/postinst" \
        >"$WORK/postinst.txt" 2>&1 ||
        { cat "$WORK/postinst.txt" >&2; fail "postinst configure failed"; }
}
configure
[[ "$(md5sum /etc/group)" == "$before" ]] || fail "postinst changed the machine's /etc/group"
gid=$(awk -F: '$1 == "quillet" { print $3 }' "$WORK/etc/group")
[[ -n "$gid" ]] || fail "postinst did not create the group quillet"
[[ $(stat -c %a:%g "$SETUP") == "2775:$gid" ]] ||
    fail "program folder is $(stat -c %a:%g "$SETUP"), not 2775 of group quillet ($gid)"
cmp -s "$SETUP/config.ini" "$SETUP/config.ini.example" ||
    fail "postinst did not make config.ini from the example"
# It holds the database password: the owner's and the group's only.
[[ $(stat -c %a:%g "$SETUP/config.ini") == "660:$gid" ]] ||
    fail "config.ini is $(stat -c %a:%g "$SETUP/config.ini"), not 660 of group quillet"
# Upgraded: the settings someone made stay, and the group is not made twice.
printf '[database_local]\r\nEmployee="edited-by-site.fdb"\r\n' >"$SETUP/config.ini"
cp "$SETUP/config.ini" "$WORK/edited.ini"
configure
cmp -s "$SETUP/config.ini" "$WORK/edited.ini" || fail "the second configure replaced config.ini"
[[ $(grep -c '^quillet:' "$WORK/etc/group") -eq 1 ]] || fail "the group quillet is there twice"
[[ $(stat -c %a:%g "$SETUP") == "2775:$gid" ]] || fail "program folder changed on the second run"
# One that an earlier package left readable by every user is narrowed; owner and group stay.
chmod 644 "$SETUP/config.ini"
chown 4242:4343 "$SETUP/config.ini"
configure
[[ $(stat -c %a:%u:%g "$SETUP/config.ini") == "640:4242:4343" ]] ||
    fail "a world-readable config.ini is $(stat -c %a:%u:%g "$SETUP/config.ini") after an upgrade"
cmp -s "$SETUP/config.ini" "$WORK/edited.ini" || fail "narrowing config.ini changed it"
# A member of the group can put links in the folder: postinst, as root, follows none.
printf 'not the settings\n' >"$WORK/victim"
chmod 644 "$WORK/victim"
rm "$SETUP/config.ini"
ln -s "$WORK/victim" "$SETUP/config.ini"
configure
[[ -L "$SETUP/config.ini" && $(stat -c %a:%g "$WORK/victim") == "644:0" ]] ||
    fail "postinst changed what a link named config.ini points to"
rm "$SETUP/config.ini"
ln -s "$WORK/made-by-root" "$SETUP/config.ini"
configure
[[ ! -e "$WORK/made-by-root" ]] || fail "postinst made the file a dangling config.ini link names"
[[ $(stat -c %a:%g "$SETUP") == "2775:$gid" ]] || fail "program folder is not open to the group again"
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
[[ $status -eq 1 ]] || fail "a run without its database ended with $status, not 1"
grep -q "marker-db.fdb" "$WORK/err.txt" || { cat "$WORK/err.txt" >&2; fail "config.ini beside the real path was not read"; }
grep -q "marker-db.fdb" "$PROGRAM/quillet.log" || fail "no log beside the real path"
[[ -z "$(ls -A "$WORK/bin" | grep -v '^quillet$')" && -z "$(ls -A "$WORK/elsewhere")" ]] ||
    fail "the program wrote beside the link or in the working folder"
echo "package ok: $(basename "$DEB")"
