#!/usr/bin/env bash
# The headless Wayland session of a desktop (gnome|kde) on a fresh machine, whose X11 socket folder
# /tmp/.X11-unix is missing, or was made with mode 1755 (as mutter makes it): the session makes or
# mends the folder (mode 1777) and XWayland takes clients at the first start. A folder that another
# user owns (1777 or 1755) is neither used nor changed: the session refuses to start. Each case runs
# in a mount namespace of its own with an empty /tmp, so the machine's own folder is never touched.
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
states=(missing 1755)
# Another user's folder can be made only as root (chown).
[[ $(id -u) == 0 ]] && states+=(nobody:1777 nobody:1755)
for state in "${states[@]}"; do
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
      case $2 in
        missing) ;;
        *:*) mkdir -m "${2#*:}" /tmp/.X11-unix && chown "${2%:*}" /tmp/.X11-unix ;;
        *) mkdir -m "$2" /tmp/.X11-unix ;;
      esac
      if [[ $2 == *:* ]]; then
        # Refused, and the folder left exactly as it was.
        if "$1/../support/with-wayland" "$3" -- true; then echo "the session started"; exit 1; fi
        echo "$(stat -c %U:%a /tmp/.X11-unix)"
        exit 0
      fi
      exec "$1/../support/with-wayland" "$3" -- bash -c "xdpyinfo >/dev/null && stat -c %a /tmp/.X11-unix"
    ' - "$here" "$state" "$desktop" >"${TMPDIR:-/tmp}/x11-folder-$$.out" 2>&1 &&
     [[ $(tail -n 1 "${TMPDIR:-/tmp}/x11-folder-$$.out") == "$(if [[ $state == *:* ]]; then echo "$state"; else echo 1777; fi)" ]]; then
    if [[ $state == *:* ]]; then
      echo "ok - $desktop refuses /tmp/.X11-unix of ${state%:*} (mode ${state#*:}) and leaves it as it was"
    else
      echo "ok - $desktop starts with XWayland where /tmp/.X11-unix was $state, and leaves it 1777"
    fi
  else
    echo "not ok - $desktop with /tmp/.X11-unix $state:"
    tail -n 20 "${TMPDIR:-/tmp}/x11-folder-$$.out"
    status=1
  fi
  rm -f "${TMPDIR:-/tmp}/x11-folder-$$.out"
done
exit $status
