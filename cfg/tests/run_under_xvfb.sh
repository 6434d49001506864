#!/bin/sh
# run_under_xvfb.sh ROOT MACHINE PROGRAM [ARGS...]
# Runs a test program of the configuration program on a private X display, with a fresh
# private runtime directory, library settings file and HOME below ROOT. MACHINE is "sim"
# for the default simulated board, "none" for no driver, or a machine description file.
set -e
root=$1
machine=$2
shift 2
rm -rf "$root"
mkdir -p "$root/home" "$root/runtime" "$root/tmp"
export HOME="$root/home" TMPDIR="$root/tmp" KVVIX716_RUNTIME_DIR="$root/runtime"
export KVVIX716_SETTINGS="$root/settings.ini" XDG_CONFIG_HOME="$root/home/.config"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
unset KVVIX716_SIM KVVIX716_DEVICE
case "$machine" in
    sim) export KVVIX716_DEVICE=sim ;;
    none) export KVVIX716_DEVICE=none ;;
    *) export KVVIX716_DEVICE=sim KVVIX716_SIM="$machine" ;;
esac
if [ -n "$DISPLAY" ] && [ -n "$CFG_TEST_USE_DISPLAY" ]; then
    exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
