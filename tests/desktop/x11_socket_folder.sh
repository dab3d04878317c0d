#!/usr/bin/env bash
# The headless Wayland session of a desktop (gnome|kde) on a fresh machine, whose X11 socket folder
# /tmp/.X11-unix is missing, or was made with mode 1755 (as mutter makes it): the session makes or
# mends the folder (mode 1777) and XWayland takes clients at the first start. Each case runs in a
# mount namespace of its own with an empty /tmp, so the machine's own folder is never touched.
# Skipped (77) where the compositor is not installed or no mount namespace can be made.
#
#   x11_socket_folder.sh gnome|kde
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
desktop=$1
compositor=gnome-shell
[[ $desktop == kde ]] && compositor=kwin_wayland
command -v "$compositor" >/dev/null 2>&1 || { echo "$compositor is not installed; skipped"; exit 77; }
namespace=(unshare --mount)
[[ $(id -u) == 0 ]] || namespace+=(--map-root-user)
"${namespace[@]}" true 2>/dev/null || { echo "no mount namespace can be made here; skipped"; exit 77; }

status=0
for state in missing 1755; do
  # Inside: an empty /tmp of its own, the folder as the case has it, then the session.
  # A checkout under /tmp (a clone made there) is carried over into the empty /tmp, through /mnt
  # of the namespace.
  if "${namespace[@]}" bash -c '
      set -e
      tree=
      if [[ $1 == /tmp/* ]]; then
        tree=/tmp/$(cut -d/ -f3 <<<"$1")
        mount --bind "$tree" /mnt
      fi
      mount -t tmpfs -o mode=1777 vantrel-fresh-tmp /tmp
      if [[ -n $tree ]]; then
        mkdir -p "$tree"
        mount --move /mnt "$tree"
      fi
      [[ $2 == missing ]] || mkdir -m "$2" /tmp/.X11-unix
      exec "$1/../support/with-wayland" "$3" -- bash -c "xdpyinfo >/dev/null && stat -c %a /tmp/.X11-unix"
    ' - "$here" "$state" "$desktop" >"${TMPDIR:-/tmp}/x11-folder-$$.out" 2>&1 &&
     [[ $(tail -n 1 "${TMPDIR:-/tmp}/x11-folder-$$.out") == 1777 ]]; then
    echo "ok - $desktop starts with XWayland where /tmp/.X11-unix was $state, and leaves it 1777"
  else
    echo "not ok - $desktop with /tmp/.X11-unix $state:"
    tail -n 20 "${TMPDIR:-/tmp}/x11-folder-$$.out"
    status=1
  fi
  rm -f "${TMPDIR:-/tmp}/x11-folder-$$.out"
done
exit $status
