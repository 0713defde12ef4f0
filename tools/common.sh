# Shared helpers of the tools/ entry points. Sourced, not run.
set -euo pipefail

PROJECT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PACKAGES_FILE="$PROJECT/tools/packages.txt"
# The Debian 13 root lives outside the clone so later clones and sessions reuse it.
ROOT="${NIMBET_BUILD_ROOT:-/var/lib/nimbet/trixie-root}"
BUILD_DIR="${NIMBET_BUILD_DIR:-$PROJECT/build}"

say() { printf '[%s] %s\n' "$(basename "$0")" "$*" >&2; }

packages() { grep -v '^\s*#' "$PACKAGES_FILE" | grep -v '^\s*$' | tr '\n' ' '; }

# True when the host itself has GTK >= 4.18 and libadwaita >= 1.7 (Debian 13 or newer).
host_is_new_enough() {
  [[ "${NIMBET_FORCE_ROOT:-0}" == 1 ]] && return 1
  # Read in a subshell: /etc/os-release sets NAME, ID and others that callers may use.
  if (. /etc/os-release
      [[ "${ID:-}" == debian && "${VERSION_ID:-0}" =~ ^[0-9]+$ && "${VERSION_ID}" -ge 13 ]] && exit 0
      [[ "${VERSION_CODENAME:-}" == trixie || "${VERSION_CODENAME:-}" == forky ]] && exit 0
      exit 1); then return 0; fi
  # A non-Debian or testing host: trust pkg-config when the libraries are there.
  if command -v pkg-config >/dev/null && pkg-config --atleast-version=1.7 libadwaita-1 2>/dev/null \
     && pkg-config --atleast-version=4.18 gtk4 2>/dev/null; then return 0; fi
  return 1
}

mirror() {
  local m
  m="$(grep -hoE '^(URIs:|deb) +https?://[^ ]+/debian/?' /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null \
        | grep -v security | head -n1 | awk '{print $2}')"
  echo "${m:-http://deb.debian.org/debian}"
}

is_mounted() { mountpoint -q "$1" 2>/dev/null; }
same_dir() { [[ "$(stat -Lc %d:%i "$1" 2>/dev/null)" == "$(stat -Lc %d:%i "$2" 2>/dev/null)" ]]; }

# Mounts what a command inside the root needs: proc, dev, sys, the project folder at its own path,
# and the X11 socket folder for the program's window.
prepare_root_mounts() {
  is_mounted "$ROOT/proc" || mount -t proc proc "$ROOT/proc"
  is_mounted "$ROOT/dev" || { mount --rbind /dev "$ROOT/dev"; mount --make-rslave "$ROOT/dev"; }
  is_mounted "$ROOT/sys" || { mount --rbind /sys "$ROOT/sys"; mount --make-rslave "$ROOT/sys"; }
  cp -L /etc/resolv.conf "$ROOT/etc/resolv.conf" 2>/dev/null || true
  # A folder removed and made again at the same path leaves a stale mount behind: replace it.
  if is_mounted "$ROOT$PROJECT" && ! same_dir "$PROJECT" "$ROOT$PROJECT"; then umount -l "$ROOT$PROJECT"; fi
  mkdir -p "$ROOT$PROJECT"
  is_mounted "$ROOT$PROJECT" || mount --bind "$PROJECT" "$ROOT$PROJECT"
  # shared/ beside the clone (read-only facts) is useful to tests that look for it; optional.
  if [[ -d /tmp/.X11-unix ]]; then
    mkdir -p "$ROOT/tmp/.X11-unix"
    is_mounted "$ROOT/tmp/.X11-unix" || mount --bind /tmp/.X11-unix "$ROOT/tmp/.X11-unix"
  fi
}

# Runs a command in the project folder, inside the root on an old host, on the host otherwise.
in_env() {
  if host_is_new_enough; then
    (cd "$PROJECT" && "$@")
    return
  fi
  [[ -x "$ROOT/usr/bin/meson" ]] || { say "the build root is missing: run tools/setup first"; exit 1; }
  prepare_root_mounts
  local pass=()
  local v
  for v in DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR CI TERM LANG \
           NIMBET_BUILD_DIR GTEST_FILTER MESON_TESTTHREADS; do
    [[ -n "${!v:-}" ]] && pass+=("$v=${!v}")
  done
  if [[ -n "${XDG_RUNTIME_DIR:-}" && -d "${XDG_RUNTIME_DIR}" ]]; then
    mkdir -p "$ROOT$XDG_RUNTIME_DIR"
    is_mounted "$ROOT$XDG_RUNTIME_DIR" || mount --bind "$XDG_RUNTIME_DIR" "$ROOT$XDG_RUNTIME_DIR"
  fi
  if [[ -n "${XAUTHORITY:-}" && -f "${XAUTHORITY}" ]]; then
    mkdir -p "$(dirname "$ROOT$XAUTHORITY")"; cp "$XAUTHORITY" "$ROOT$XAUTHORITY"
  fi
  chroot "$ROOT" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    "${pass[@]}" /bin/bash -c 'cd "$1" && shift && exec "$@"' bash "$PROJECT" "$@"
}
