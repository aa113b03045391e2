#!/usr/bin/env bash
# `make run`: prepares a demo application directory inside the build folder (the sample
# installation, a generated demo firmware and calibration file, settings pointing at them)
# and starts the tool there with four simulated boards: the window when a display is
# present, otherwise the headless runner with three boards per port.
# Arguments: the build folder (default: build), then "usb" for the same station in USB
# mode: four boards on a simulated USB bus, one board per port and "Start all".
# TARSEL_LANGUAGE=en|zh sets the window's language (default: Chinese when the catalogue is
# installed beside the tool).
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
mode="${2:-serial}"
bin="$build_dir/bin"
tool="$bin/tarsel-download"
demo="$build_dir/demo"
ports=4
boards_per_port=3
window_options=()
[ -n "${TARSEL_LANGUAGE:-}" ] && window_options+=(--language "$TARSEL_LANGUAGE")
use_usb=No
simulate=(--simulate "$ports")
if [ "$mode" = usb ]; then
    use_usb=Yes
    boards_per_port=1
    simulate=(--simulate-usb "$ports")
fi

rm -rf "$demo"
cp -r "$build_dir/sample-installation" "$demo"
rm -f "$demo/.complete"
"$bin/tarsel-demo-job" firmware --flash flsh_spi32m --family Q41 --size 524288 --out "$demo/demo_firmware.lod"
"$bin/tarsel-demo-job" calib --family Q41 --out "$demo/demo_calib.cfp"

port_entries=""
for n in $(seq 1 16); do
    used=No
    [ "$n" -le "$ports" ] && used=Yes
    port_entries+="        <PORT>
            <USED>$used</USED>
            <COM>COM$n</COM>
            <BAUD>921600</BAUD>
        </PORT>
"
done

# The demo station checks that the calibration station was passed (flag 0x01), marks its
# own station (0x02), checks the RF calibration and writes a generated MBSN and the UID.
cat > "$demo/cfg/download_usb.cfg" <<CFG
<?xml version="1.0" encoding="utf-8"?>
<DOWNLOAD_TOOL>
    <USE_USB>
        <Text>$use_usb</Text>
    </USE_USB>
    <PORT_LIST>
${port_entries}    </PORT_LIST>
    <PROBETYPE>
        <ISWAIT>No</ISWAIT>
    </PROBETYPE>
    <FILEPATH>
        <DOWNLOAD_FILE>$demo/demo_firmware.lod</DOWNLOAD_FILE>
        <ISUPDATE>No</ISUPDATE>
        <UPDATE_FILE>$demo/demo_calib.cfp</UPDATE_FILE>
        <CFP_AUDIO>No</CFP_AUDIO>
        <CFP_RF>No</CFP_RF>
        <CFP_GPADC>No</CFP_GPADC>
        <CFP_ALL>No</CFP_ALL>
        <UPD_CFP_AUDIO>Yes</UPD_CFP_AUDIO>
        <UPD_CFP_RF>No</UPD_CFP_RF>
        <UPD_CFP_GPADC>No</UPD_CFP_GPADC>
        <UPD_CFP_ALL>No</UPD_CFP_ALL>
        <ISCFGCANCFG>No</ISCFGCANCFG>
        <ISAUDONLY>Yes</ISAUDONLY>
        <ISLCDCANCFG>No</ISLCDCANCFG>
        <SELLCD>No</SELLCD>
        <LCDID>0x0000916300000000</LCDID>
    </FILEPATH>
    <FLASH>
        <TYPE>flsh_spi32m</TYPE>
        <ERASE_USER>No</ERASE_USER>
        <ERASE_CALIB>No</ERASE_CALIB>
        <ERASE_FACT>No</ERASE_FACT>
        <ERASE_ALL>No</ERASE_ALL>
        <ISERASECANCFG>No</ISERASECANCFG>
    </FLASH>
    <SETFLAG>
        <SETBIT>
            <ISSET>Yes</ISSET>
            <FLAG>0x02</FLAG>
        </SETBIT>
        <PREBIT>
            <ISGET>Yes</ISGET>
            <FLAG>0x01</FLAG>
        </PREBIT>
        <SETFUN>
            <ISFUN>No</ISFUN>
            <FLAG>0x00</FLAG>
        </SETFUN>
        <ISCANCFG>No</ISCANCFG>
        <ISSETUID>Yes</ISSETUID>
        <ISRFCRC>No</ISRFCRC>
        <ISRFCHK>Yes</ISRFCHK>
    </SETFLAG>
    <SNSELECT>
        <MBSNSOURCE>
            <USEMBSN>Yes</USEMBSN>
            <SOURCE_TYPE>3</SOURCE_TYPE>
            <FROM_EXCEL>$demo/cfg/mbsn.xls</FROM_EXCEL>
            <CUSTOM>
                <INIT_NUM>T10MZZZ201010001</INIT_NUM>
                <MASK_NUM>T10MZZZ20101****</MASK_NUM>
            </CUSTOM>
            <MAX_NUM>10000</MAX_NUM>
        </MBSNSOURCE>
        <PSNSOURCE>
            <USEPSN>No</USEPSN>
            <SOURCE_TYPE>1</SOURCE_TYPE>
            <FROM_EXCEL>$demo/cfg/psn.xls</FROM_EXCEL>
            <CUSTOM>
                <INIT_NUM>00000000000000000000</INIT_NUM>
                <MASK_NUM>000000000000********</MASK_NUM>
            </CUSTOM>
            <MAX_NUM>10000</MAX_NUM>
        </PSNSOURCE>
    </SNSELECT>
    <PASSWORD>
        <Text>8152</Text>
    </PASSWORD>
    <PSNLEN>
        <LEN>20</LEN>
    </PSNLEN>
    <BSNLEN>
        <LEN>16</LEN>
    </BSNLEN>
</DOWNLOAD_TOOL>
CFG

echo "Demo application directory: $demo"
tool_help=$("$tool" --help 2>&1 || true)

if grep -q -- '--simulate' <<<"$tool_help"; then
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        exec "$tool" --app-dir "$demo" "${simulate[@]}" "${window_options[@]}"
    fi
    exec "$tool" --app-dir "$demo" "${simulate[@]}" --headless --devices "$boards_per_port"
fi

# The tool cannot simulate its boards itself yet: run them beside it, linked as
# cfg/ports/COM1..COM4, and show what the tool can do with them.
"$bin/tarsel-sim" --app-dir "$demo" --count "$ports" --devices "$boards_per_port" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
    [ -e "$demo/cfg/ports/COM$ports" ] && break
    sleep 0.1
done

status=0
if grep -q -- '--check' <<<"$tool_help"; then
    "$tool" --app-dir "$demo" --check || status=$?
    [ "$status" -eq 0 ] && echo "The demo installation reads without a message."
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    "$tool" --app-dir "$demo" "${window_options[@]}" || status=$?
elif grep -q -- '--headless' <<<"$tool_help"; then
    "$tool" --app-dir "$demo" --headless --devices "$boards_per_port" || status=$?
fi
exit "$status"
