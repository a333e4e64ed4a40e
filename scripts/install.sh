#!/usr/bin/env bash
# Installs or removes Kovra:  scripts/install.sh install|uninstall
#   PREFIX   where it goes (default ~/.local; /usr/local for every user, as root)
#   DESTDIR  staging root put in front of every path (packaging); the files still name PREFIX
#   BUILD    the build directory holding kovra-gpu and kovrad (default build)
# Installed: PREFIX/bin/{kovra-gpu,kovrad}, the systemd user unit for kovrad, the desktop entry
# and icon of kovra-gpu, and the examples in PREFIX/share/doc/kovra. Existing settings in
# ~/.config/kovra and data in ~/.local/state/kovra are never touched.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
action=${1:-}
PREFIX=${PREFIX:-$HOME/.local}
DESTDIR=${DESTDIR:-}
BUILD=${BUILD:-$here/build}
case "$PREFIX" in /*) ;; *) echo "install.sh: PREFIX must be an absolute path: $PREFIX" >&2; exit 2 ;; esac
root="$DESTDIR$PREFIX"
bindir="$PREFIX/bin"

# Every installed file: destination (under PREFIX) and source.
files=(
  "bin/kovra-gpu|$BUILD/kovra-gpu"
  "bin/kovrad|$BUILD/kovrad"
  "share/systemd/user/kovrad.service|$here/contrib/systemd/kovrad.service.in"
  "share/applications/kovra-gpu.desktop|$here/contrib/kovra-gpu.desktop.in"
  "share/icons/hicolor/scalable/apps/kovra-gpu.svg|$here/tester/web/page/icon.svg"
  "share/doc/kovra/kovra.conf.example|$here/contrib/kovra.conf.example"
  "share/doc/kovra/kovra-gpu-check.service|$here/contrib/systemd/kovra-gpu-check.service.in"
  "share/doc/kovra/kovra-gpu-check.timer|$here/contrib/systemd/kovra-gpu-check.timer"
  "share/doc/kovra/kovra-dashboard.json|$here/contrib/grafana/kovra-dashboard.json"
)
# Directories that belong to Kovra alone, removed on uninstall once empty.
own_dirs=("share/doc/kovra")

install_files() {
  for entry in "${files[@]}"; do
    dest=${entry%%|*} src=${entry#*|}
    [ -e "$src" ] || { echo "install.sh: missing $src (run make build first)" >&2; exit 1; }
  done
  for entry in "${files[@]}"; do
    dest=${entry%%|*} src=${entry#*|}
    mode=0644
    [ "${dest%%/*}" = bin ] && mode=0755
    mkdir -p "$root/$(dirname "$dest")"
    # Through a temporary name and a rename, so a running kovrad keeps its old executable intact.
    tmp="$root/$dest.tmp"
    if [ "${src%.in}" != "$src" ]; then
      sed "s|@BINDIR@|$bindir|g" "$src" > "$tmp"
    else
      cp "$src" "$tmp"
    fi
    chmod "$mode" "$tmp"
    mv -f "$tmp" "$root/$dest"
    echo "  $root/$dest"
  done
  cat <<MSG
Installed. Start the agent now and at every login:
  systemctl --user daemon-reload && systemctl --user enable --now kovrad
Settings: copy $PREFIX/share/doc/kovra/kovra.conf.example to ~/.config/kovra/kovra.conf.
MSG
  case ":$PATH:" in *":$bindir:"*) ;; *) echo "Note: $bindir is not on your PATH." ;; esac
}

uninstall_files() {
  for entry in "${files[@]}"; do
    dest=${entry%%|*}
    rm -f "$root/$dest" "$root/$dest.tmp"
  done
  for d in "${own_dirs[@]}"; do
    rmdir "$root/$d" 2>/dev/null || true
  done
  # Parent folders this install may have created, as long as nothing else lives in them; never
  # PREFIX's own top folders (bin, share).
  for entry in "${files[@]}"; do
    d=$(dirname "${entry%%|*}")
    while [ "${d#*/}" != "$d" ]; do
      if [ -d "$root/$d" ]; then rmdir "$root/$d" 2>/dev/null || break; fi
      d=$(dirname "$d")
    done
  done
  echo "Removed Kovra from $root (settings in ~/.config/kovra and data in ~/.local/state/kovra are kept)."
  echo "If the agent was enabled: systemctl --user disable --now kovrad"
}

case "$action" in
  install) install_files ;;
  uninstall) uninstall_files ;;
  *) echo "usage: scripts/install.sh install|uninstall" >&2; exit 2 ;;
esac
