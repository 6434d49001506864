#!/usr/bin/env bash
# The helper of the package's udev rule on a fake sysfs tree: which group it names for a
# VFIO group node, and when it names none because the place the group would come from may
# have been made by a user.
set -u
helper=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
expect() {  # expect WHAT EXPECTED_STATUS EXPECTED_OUTPUT -- command...
    local what=$1 status=$2 output=$3
    shift 4
    local got rc
    got=$("$@" 2>"$work/stderr")
    rc=$?
    if [ "$rc" != "$status" ] || [ "$got" != "$output" ]; then
        echo "FAIL: $what: status $rc, output '$got' (wanted $status, '$output')"
        cat "$work/stderr"
        failed=1
    else
        echo "ok: $what"
    fi
}
refused() {  # refused WHAT -- command...: names no group and says why
    local what=$1
    shift 2
    expect "$what" 1 "" -- "$@"
    if ! grep -q "stays root's: ." "$work/stderr"; then
        echo "FAIL: $what: no reason given: '$(cat "$work/stderr")'"
        failed=1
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
me=$(id -u)
group=$(id -gn)
# The configuration and the runtime directory as the administrator makes them: ours here,
# as the owner the helper is told to trust, writable by the owner only.
printf '# the boards users\ngroup = %s\n' "$group" >"$work/vfio-group.conf"
chmod 644 "$work/vfio-group.conf"
mkdir -p "$work/run"
chmod 2770 "$work/run"
export KVVIX716_SYSFS=$work/sys KVVIX716_TRUSTED_UID=$me
run() { KVVIX716_VFIO_CONFIG=$1 KVVIX716_RUNTIME_DIR=$2 "$helper" "$3"; }
good() { run "$work/vfio-group.conf" "$work/run" "$1"; }
expect "a board's group gets the configured group" 0 "$group" -- good 4
expect "a group with a board beside another device too" 0 "$group" -- good 6
expect "a group without a board is left alone" 1 "" -- good 5
expect "an unknown group is left alone" 1 "" -- good 9
expect "a name that is no group number is refused" 1 "" -- good "4/../5"
expect "before the runtime directory exists, the configured group" 0 "$group" -- \
    run "$work/vfio-group.conf" "$work/absent" 4
if getent group kvvix716 >/dev/null; then
    expect "without a configuration, the system group kvvix716" 0 kvvix716 -- \
        run "$work/none.conf" "$work/absent" 4
else
    refused "without a configuration, the missing group kvvix716 gives nothing" -- \
        run "$work/none.conf" "$work/absent" 4
fi

# The runtime directory a user made first in /dev/shm: a link, another owner, open to all,
# of another group. Its group never reaches the node.
ln -s "$work/run" "$work/link"
refused "a runtime directory that is a link" -- run "$work/vfio-group.conf" "$work/link" 4
: >"$work/file"
refused "a runtime directory that is a file" -- run "$work/vfio-group.conf" "$work/file" 4
mkdir -m 1777 "$work/open"
refused "a runtime directory writable by all" -- run "$work/vfio-group.conf" "$work/open" 4
mkdir -m 2770 "$work/theirs"
if [ "$me" = 0 ] && chown nobody "$work/theirs" 2>/dev/null; then
    refused "a runtime directory another user made" -- \
        run "$work/vfio-group.conf" "$work/theirs" 4
fi
mkdir -m 2770 "$work/other"
if chgrp daemon "$work/other" 2>/dev/null && [ "$(stat -c %G "$work/other")" != "$group" ]; then
    refused "a runtime directory of another group" -- run "$work/vfio-group.conf" "$work/other" 4
fi

# A configuration not the administrator's alone, or naming no group that is there.
conf() {  # conf NAME TEXT MODE
    printf '%s\n' "$2" >"$work/$1"
    chmod "$3" "$work/$1"
}
conf writable.conf "group = $group" 666
refused "a configuration others may write" -- run "$work/writable.conf" "$work/run" 4
conf groupwritable.conf "group = $group" 664
refused "a configuration its group may write" -- run "$work/groupwritable.conf" "$work/run" 4
ln -s "$work/vfio-group.conf" "$work/linked.conf"
refused "a configuration that is a link" -- run "$work/linked.conf" "$work/run" 4
conf empty.conf "# nothing" 644
refused "a configuration that names no group" -- run "$work/empty.conf" "$work/run" 4
conf bad.conf 'group = a;b' 644
refused "a configuration with no group name" -- run "$work/bad.conf" "$work/run" 4
conf unknown.conf 'group = kvnosuchgroup' 644
refused "a configured group that is not there" -- run "$work/unknown.conf" "$work/run" 4
if [ "$me" = 0 ] && chown nobody "$work/vfio-group.conf" 2>/dev/null; then
    refused "a configuration another user owns" -- good 4
fi
exit $failed
