#!/usr/bin/env bash
# The helper of the package's udev rule on a fake sysfs tree: which group it names for a
# VFIO group node, and when it names none.
set -u
helper=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
expect() {  # expect WHAT EXPECTED_STATUS EXPECTED_OUTPUT -- command...
    local what=$1 status=$2 output=$3
    shift 4
    local got rc
    got=$("$@" 2>&1)
    rc=$?
    if [ "$rc" != "$status" ] || [ "$got" != "$output" ]; then
        echo "FAIL: $what: status $rc, output '$got' (wanted $status, '$output')"
        failed=1
    else
        echo "ok: $what"
    fi
}
device() {  # device GROUP ADDRESS VENDOR
    mkdir -p "$work/sys/kernel/iommu_groups/$1/devices/$2"
    echo "$3" >"$work/sys/kernel/iommu_groups/$1/devices/$2/vendor"
}
device 4 0000:03:00.0 0x1fcb
device 5 0000:04:00.0 0x8086
device 6 0000:05:00.0 0x10de
device 6 0000:05:00.1 0x1fcb
mkdir -p "$work/run"
# A group other than the caller's own, where the caller may give one.
chgrp daemon "$work/run" 2>/dev/null || true
group=$(stat -c %G "$work/run")
printf 'd /dev/shm/elsewhere 2770 root other -\nd %s/absent 2770 root kvgrab -\n' "$work" \
    >"$work/tmpfiles.conf"
export KVVIX716_SYSFS=$work/sys KVVIX716_TMPFILES=$work/tmpfiles.conf
run() { KVVIX716_RUNTIME_DIR=$1 "$helper" "$2"; }
expect "a board's group gets the runtime directory's group" 0 "$group" -- run "$work/run" 4
expect "a group with a board beside another device too" 0 "$group" -- run "$work/run" 6
expect "a group without a board is left alone" 1 "" -- run "$work/run" 5
expect "an unknown group is left alone" 1 "" -- run "$work/run" 9
expect "a name that is no group number is refused" 1 "" -- run "$work/run" "4/../5"
expect "before the directory exists, its tmpfiles entry names the group" 0 kvgrab -- \
    run "$work/absent" 4
expect "without either, nothing is named" 1 "" -- run "$work/nowhere" 4
exit $failed
