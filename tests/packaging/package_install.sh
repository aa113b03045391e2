#!/usr/bin/env bash
# Builds the Debian package from the finished build (no rebuild), unpacks it into a
# scratch root and checks the installation there: the launcher seeds a fresh application
# directory that the tool's --check reads, lodtool finds the installed flash list, the
# manual pages render, the udev rules verify (where udevadm can), nothing is setuid or
# writable by others, and lintian reports no error and only the warnings that README.md
# lists with their reasons.
# Arguments: the build folder, the source folder, cpack.
set -euo pipefail

build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
cpack=$3
work=$(mktemp -d "$build_dir/package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

"$cpack" --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(find "$work/out" -maxdepth 1 -name 'tarsel-download_*_amd64.deb')
[ -f "$deb" ] || { echo "no package in $work/out" >&2; exit 1; }
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"

root=$work/root
dpkg-deb --extract "$deb" "$root"
dpkg-deb --control "$deb" "$work/control"

# Every file of the package is root's, none setuid, setgid or writable by others.
while read -r mode owner _; do
    [ "$owner" = root/root ] || fail "owner $owner in the package"
    case $mode in
        l*) ;;
        *s* | *S* | ????????w?) fail "mode $mode in the package" ;;
    esac
done < <(dpkg-deb --contents "$deb")

for path in usr/bin/tarsel-download usr/bin/lodtool usr/bin/tarsel-sim usr/bin/tarsel-line \
    usr/lib/tarsel-download/tarsel-download usr/lib/tarsel-download/tarsel-xlsread \
    usr/lib/tarsel-download/tr/download_usb_chs.qm usr/lib/tarsel-download/cfg/flashlist.cfg \
    usr/share/tarsel-download/ramrun usr/share/tarsel-download/erase/Q41 \
    usr/share/tarsel-download/doc/download_tool_manual_en.pdf \
    usr/share/tarsel-download/doc/download_tool_manual_cn.pdf \
    usr/lib/udev/rules.d/60-tarsel.rules usr/share/applications/tarsel-download.desktop \
    usr/share/icons/hicolor/64x64/apps/tarsel-download.png etc/tarsel-download/station.conf; do
    [ -e "$root/$path" ] || fail "$path is missing from the installation"
done
grep -qx /etc/tarsel-download/station.conf "$work/control/conffiles" \
    || fail "station.conf is not a conffile"

# A fresh application directory, seeded by the launcher, reads as the window's start-up
# does: settings written, both device lists found.
app_dir=$work/station
"$root/usr/bin/tarsel-download" --app-dir "$app_dir" --check >"$work/check1.out" 2>"$work/check1.err" || true
for entry in cfg/flashlist.cfg cfg/lcdlist.cfg ramrun erase doc; do
    [ -e "$app_dir/$entry" ] || fail "the launcher did not seed $entry"
done
[ -f "$app_dir/cfg/download_usb.cfg" ] || fail "--check wrote no settings file"
for list in "Flash list: $app_dir/cfg/flashlist.cfg (read)" "LCD list: $app_dir/cfg/lcdlist.cfg (read)"; do
    grep -qF "$list" "$work/check1.out" || fail "--check did not read: $list"
done

# The same folder with the installed demo job: the job prepares from the linked
# programmer and erase images, as "Start all" would.
demo=$root/usr/share/tarsel-download/demo/demo_firmware.lod
sed -i "s|<DOWNLOAD_FILE>[^<]*</DOWNLOAD_FILE>|<DOWNLOAD_FILE>$demo</DOWNLOAD_FILE>|" \
    "$app_dir/cfg/download_usb.cfg"
# Exit code 1 only warns about serial ports this machine lacks; 2 would refuse the job.
status=0
"$root/usr/bin/tarsel-download" --app-dir "$app_dir" --check >"$work/check2.out" 2>"$work/check2.err" || status=$?
if [ "$status" -gt 1 ]; then
    fail "--check of the demo job (exit $status): $(cat "$work/check2.err" "$work/check2.out")"
fi
# Seeding never replaces what a station changed.
rm "$app_dir/cfg/lcdlist.cfg"
echo '<LCD_LIST/>' >"$app_dir/cfg/lcdlist.cfg"
"$root/usr/bin/tarsel-download" --app-dir "$app_dir" --check >/dev/null 2>&1 || true
[ ! -L "$app_dir/cfg/lcdlist.cfg" ] || fail "the launcher replaced a station's own lcdlist.cfg"

# A purge lists the application directories it leaves; a failing listing would fail the purge.
sh "$work/control/postrm" purge >"$work/postrm.out" || fail "postrm purge failed"

# lodtool through its /usr/bin link finds the installed flash list beside itself.
if ! "$root/usr/bin/lodtool" info "$demo" >"$work/lodtool.out" 2>&1; then
    fail "lodtool info on the demo image: $(cat "$work/lodtool.out")"
fi
grep -q '^flash type: *flsh_spi32m' "$work/lodtool.out" || fail "lodtool: $(cat "$work/lodtool.out")"

for page in "$root"/usr/share/man/man1/*.1.gz; do
    if ! MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$work/man.out" 2>"$work/man.err" \
        || [ -s "$work/man.err" ] || ! grep -q 'SYNOPSIS\|USAGE\|Usage' "$work/man.out"; then
        fail "man -l $(basename "$page"): $(cat "$work/man.err")"
    fi
done
for command in tarsel-download lodtool tarsel-sim tarsel-line; do
    [ -f "$root/usr/share/man/man1/$command.1.gz" ] || fail "no manual page for $command"
done

if udevadm verify --help >/dev/null 2>&1; then
    udevadm verify "$root/usr/lib/udev/rules.d/60-tarsel.rules" || fail "udevadm verify"
else
    echo "udevadm verify is not available here: the udev rules are not verified"
fi

# lintian: no error; each warning named in README.md's list with its reason.
lintian --allow-root --tag-display-limit 0 "$deb" >"$work/lintian.out" 2>&1 || true
cat "$work/lintian.out"
if grep -q '^E: ' "$work/lintian.out"; then
    fail "lintian reports errors"
fi
for tag in $(sed -n 's/^W: [^:]*: \([^ ]*\).*/\1/p' "$work/lintian.out" | sort -u); do
    grep -q "^- \`$tag\`" "$source_dir/README.md" \
        || fail "lintian warning $tag is not listed in README.md with its reason"
done

[ "$failures" -eq 0 ] || exit 1
echo "The package installs and checks."
