#!/usr/bin/env bash
# Runs a program in a small Linux guest under QEMU with an emulated IOMMU and QEMU's
# educational PCI device "edu" bound to vfio-pci, the way kvinst binds a board:
#
#   scripts/guest.sh CACHE_DIR PROGRAM [SETTINGS_FILE]
#
# The guest's kernel is Debian's own (the package linux-image-amd64 depends on, fetched
# with apt-get download); only the kernel, uncompressed for a faster boot, and the vfio
# modules are kept, in CACHE_DIR. The initramfs is busybox, the program and the shared
# libraries it needs. The program runs as root with KVVIX716_DEVICE=vfio and the
# settings file; its output is shown, and the script fails unless the program printed
# "N passed, 0 failed" and exited with 0.
#
# Everything missing is an error that says what is missing: this test never skips.
set -euo pipefail

die() {
    echo "guest.sh: $*" >&2
    # The console of a failed run stays for a look afterwards.
    [ -z "${log:-}" ] || [ ! -f "$log" ] || cp "$log" "$cache/console.failed.log"
    exit 1
}

[ $# -ge 2 ] || die "usage: guest.sh CACHE_DIR PROGRAM [SETTINGS_FILE]"
cache=$1
program=$2
settings=${3:-}
[ -x "$program" ] || die "no program $program"
for tool in qemu-system-x86_64 cpio xz apt-get apt-cache dpkg-deb; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done
busybox=/bin/busybox
# grep reads the whole list: with pipefail, grep -q leaving early would kill busybox with SIGPIPE.
[ -x "$busybox" ] && "$busybox" --list | grep -x insmod >/dev/null ||
    die "no static busybox at $busybox (package busybox-static)"

# In load order; the first and the third are modules of their own only in some kernels.
modules=(irqbypass vfio vfio_virqfd vfio_iommu_type1 vfio-pci-core vfio-pci)
required=(vfio vfio_iommu_type1 vfio-pci)
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

fetch_kernel() {
    local package work image off
    kernel_package() {
        apt-cache depends linux-image-amd64 2>/dev/null |
            awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
    }
    package=$(kernel_package)
    # A machine whose package lists were never read knows no kernel package yet.
    if [ -z "$package" ] && [ "$(id -u)" = 0 ]; then
        apt-get update -qq >/dev/null 2>&1 || true
        package=$(kernel_package)
    fi
    [ -n "$package" ] ||
        die "apt-cache names no kernel package for linux-image-amd64 (run apt-get update)"
    work=$(mktemp -d "$cache/fetch.XXXXXX")
    echo "guest.sh: fetching $package"
    (cd "$work" && apt-get download -q "$package" >/dev/null 2>"$work/apt.log") ||
        die "apt-get download $package failed: $(tail -n 3 "$work/apt.log")"
    mkdir "$work/x"
    dpkg-deb --fsys-tarfile "$work"/*.deb | tar -x -C "$work/x" --wildcards \
        './boot/vmlinuz-*' './lib/modules/*/kernel/drivers/vfio/*' \
        './lib/modules/*/kernel/virt/lib/irqbypass.ko*' ||
        die "$package holds no kernel or no vfio modules"
    image=$(ls "$work"/x/boot/vmlinuz-*)
    # The uncompressed kernel boots noticeably faster under TCG; its ELF image starts
    # where the xz stream in the compressed one begins.
    off=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$image" | head -n 1 | cut -d: -f1 || true)
    rm -rf "$cache/modules" && mkdir -p "$cache/modules"
    if [ -n "$off" ]; then
        tail -c +$((off + 1)) "$image" | xz -dcq >"$work/vmlinux" 2>/dev/null || true
    fi
    if [ "$(head -c 4 "$work/vmlinux" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
        mv "$work/vmlinux" "$cache/kernel"
    else
        cp "$image" "$cache/kernel"
    fi
    for m in "${modules[@]}"; do
        local file
        file=$(find "$work/x/lib/modules" -name "$m.ko*" | head -n 1)
        [ -n "$file" ] || continue
        case "$file" in
            *.xz) xz -dc "$file" >"$cache/modules/$m.ko" ;;
            *) cp "$file" "$cache/modules/$m.ko" ;;
        esac
    done
    for m in "${required[@]}"; do
        [ -s "$cache/modules/$m.ko" ] || die "$package has no module $m"
    done
    echo "$package" >"$cache/kernel.package"
    rm -rf "$work"
}

have_kernel=yes
[ -s "$cache/kernel" ] && [ -s "$cache/kernel.package" ] || have_kernel=no
for m in "${required[@]}"; do [ -s "$cache/modules/$m.ko" ] || have_kernel=no; done
[ $have_kernel = yes ] || fetch_kernel

# The initramfs: busybox, the program with its libraries, the modules, an init that binds
# edu to vfio-pci and runs the program.
root=$(mktemp -d "$cache/root.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,proc,sys,dev,tmp,lib/modules,test}
cp "$busybox" "$root/bin/busybox"
cp "$cache"/modules/*.ko "$root/lib/modules/"
cp "$program" "$root/test/program"
[ -z "$settings" ] || cp "$settings" "$root/test/settings.ini"
for lib in $(ldd "$program" 2>/dev/null | awk '/=>/ { print $3 } /^\t\// { print $1 }'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done
cat >"$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in ${modules[*]}; do
    [ -e /lib/modules/\$m.ko ] || continue
    insmod /lib/modules/\$m.ko || echo "guest: insmod \$m failed"
done
edu=
for d in /sys/bus/pci/devices/*; do
    [ "\$(cat \$d/vendor):\$(cat \$d/device)" = 0x1234:0x11e8 ] && edu=\$(basename \$d)
done
if [ -z "\$edu" ]; then
    echo "guest: no edu device"
else
    # As kvinst binds a board: driver_override, unbind, probe.
    echo vfio-pci > /sys/bus/pci/devices/\$edu/driver_override
    [ -e /sys/bus/pci/devices/\$edu/driver ] && echo \$edu > /sys/bus/pci/devices/\$edu/driver/unbind
    echo \$edu > /sys/bus/pci/drivers_probe
    echo "guest: \$edu bound to \$(basename \$(readlink /sys/bus/pci/devices/\$edu/driver)), IOMMU group \$(basename \$(readlink /sys/bus/pci/devices/\$edu/iommu_group))"
fi
cd /tmp
KVVIX716_DEVICE=vfio KVVIX716_SETTINGS=/test/settings.ini KVVIX716_RUNTIME_DIR=/tmp/kv \
    ASAN_OPTIONS=detect_leaks=0 /test/program
echo "guest: program exit \$?"
poweroff -f
EOF
chmod +x "$root/init"
# Per run, so that two runs on one cache do not meet; the last console stays.
initrd=$root.initrd.gz
log=$root.console.log
trap 'rm -rf "$root" "$initrd"; [ ! -f "$log" ] || mv -f "$log" "$cache/console.log"' EXIT
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1 >"$initrd")

status=0
timeout 240 qemu-system-x86_64 -accel tcg -machine q35 -m 1024 -smp 1 \
    -nodefaults -display none -serial stdio -no-reboot \
    -device intel-iommu,intremap=on,caching-mode=on -device edu \
    -kernel "$cache/kernel" -initrd "$initrd" \
    -append "console=ttyS0 intel_iommu=on quiet panic=-1" </dev/null >"$log" 2>&1 || status=$?
tr -d '\r' <"$log" | grep -v '^\s*$' || true
[ $status -eq 0 ] || die "qemu ended with status $status (124: the guest did not finish in time)"
result=$(tr -d '\r' <"$log" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1 || true)
[ -n "$result" ] || die "the program printed no result"
tr -d '\r' <"$log" | grep -x 'guest: program exit 0' >/dev/null || die "the program failed: $result"
case "$result" in
    *" 0 failed") echo "guest.sh: $result" ;;
    *) die "$result" ;;
esac
