#!/usr/bin/env bash
# Installs or removes Kovra:  scripts/install.sh install|uninstall
#   PREFIX   where it goes (default ~/.local; /usr/local for every user, as root)
#   DESTDIR  staging root put in front of every path (packaging); the files still name PREFIX
#   BUILD    the build directory holding kovra-gpu and kovrad (default build)
# Installed: PREFIX/bin/{kovra-gpu,kovrad}, the systemd user unit for kovrad, the desktop entry
# and icon of kovra-gpu, and the examples in PREFIX/share/doc/kovra. Existing settings in
# ~/.config/kovra and data in ~/.local/state/kovra are never touched. The install leaves a
# manifest (each file with its SHA-256, each folder it created); uninstall removes only what the
# manifest names and still holds the content this install wrote.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
action=${1:-}
PREFIX=${PREFIX:-$HOME/.local}
DESTDIR=${DESTDIR:-}
BUILD=${BUILD:-$here/build}
case "$PREFIX" in /*) ;; *) echo "install.sh: PREFIX must be an absolute path: $PREFIX" >&2; exit 2 ;; esac
# PREFIX is written into the unit and desktop files, where a space, "%", "&", "|" or a quote
# would change their meaning (or the substitution itself); such a path is refused up front.
if [[ ! "$PREFIX" =~ ^[A-Za-z0-9/._+-]+$ ]]; then
  echo "install.sh: PREFIX may hold only letters, digits and / . _ + -: $PREFIX" >&2
  exit 2
fi
case "$DESTDIR" in *$'\n'*) echo "install.sh: DESTDIR holds a line break" >&2; exit 2 ;; esac
root="$DESTDIR$PREFIX"
bindir="$PREFIX/bin"
manifest_rel="share/doc/kovra/install-manifest"
me=$(id -u)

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

known_file() {  # is $1 one of the destinations above?
  local entry
  for entry in "${files[@]}"; do [ "${entry%%|*}" = "$1" ] && return 0; done
  return 1
}

known_dir() {  # is $1 a folder above one of the destinations?
  local entry d
  for entry in "${files[@]}"; do
    d=$(dirname "${entry%%|*}")
    while [ "$d" != . ]; do
      [ "$d" = "$1" ] && return 0
      d=$(dirname "$d")
    done
  done
  return 1
}

# A folder on the way that another user owns, or that others may write without the sticky bit,
# could have links or files swapped under us: refused before anything is written.
check_folders() {
  local entry d path owner mode
  for entry in "${files[@]}"; do
    path="$root/$(dirname "${entry%%|*}")"
    while :; do
      if [ -e "$path" ] || [ -L "$path" ]; then
        owner=$(stat -c %u "$path") mode=$(stat -L -c %a "$path" 2>/dev/null || echo 0)
        if [ "$owner" != "$me" ] && [ "$owner" != 0 ]; then
          echo "install.sh: $path belongs to another user (uid $owner); not installing there" >&2
          exit 2
        fi
        # Group or others may write, and no sticky bit keeps them off our files.
        if [ -d "$path" ] && (( (8#$mode & 022) != 0 && (8#$mode & 01000) == 0 )); then
          echo "install.sh: other users may write to $path; not installing there" >&2
          exit 2
        fi
      fi
      [ "$path" = / ] || [ -z "$path" ] && break
      path=$(dirname "$path")
    done
  done
}

install_files() {
  local entry dest src mode tmp d created=() old_dirs=()
  for entry in "${files[@]}"; do
    dest=${entry%%|*} src=${entry#*|}
    [ -e "$src" ] || { echo "install.sh: missing $src (run make build first)" >&2; exit 1; }
  done
  check_folders
  # Folders an earlier install created stay ours.
  if [ -f "$root/$manifest_rel" ] && [ ! -L "$root/$manifest_rel" ]; then
    while read -r kind a _; do
      [ "$kind" = dir ] && known_dir "$a" && old_dirs+=("$a")
    done < "$root/$manifest_rel"
  fi
  for entry in "${files[@]}"; do
    dest=${entry%%|*}
    d=$(dirname "$dest")
    local chain=()
    while [ "$d" != . ]; do chain=("$d" "${chain[@]}"); d=$(dirname "$d"); done
    for d in "${chain[@]}"; do
      if [ ! -e "$root/$d" ] && [ ! -L "$root/$d" ]; then
        mkdir -p "$root/$(dirname "$d")"
        mkdir "$root/$d"
        created+=("$d")
      fi
    done
  done
  local manifest_lines=()
  for entry in "${files[@]}"; do
    dest=${entry%%|*} src=${entry#*|}
    mode=0644
    [ "${dest%%/*}" = bin ] && mode=0755
    # A fresh name nobody can guess, created by us alone (never through a planted link), then
    # renamed over the old file, so a running kovrad keeps its old executable intact.
    tmp=$(mktemp "$root/$dest.XXXXXXXX")
    if [ "${src%.in}" != "$src" ]; then
      sed "s|@BINDIR@|$bindir|g" "$src" > "$tmp"
    else
      cat "$src" > "$tmp"
    fi
    chmod "$mode" "$tmp"
    mv -f "$tmp" "$root/$dest"
    manifest_lines+=("file $(sha256sum < "$root/$dest" | cut -d' ' -f1) $dest")
    echo "  $root/$dest"
  done
  tmp=$(mktemp "$root/$manifest_rel.XXXXXXXX")
  {
    echo "# Written by scripts/install.sh: what uninstall may remove."
    printf '%s\n' "${manifest_lines[@]}"
    for d in $(printf '%s\n' "${old_dirs[@]}" "${created[@]}" | sort -u); do echo "dir $d"; done
  } > "$tmp"
  chmod 0644 "$tmp"
  mv -f "$tmp" "$root/$manifest_rel"
  cat <<MSG
Installed. Start the agent now and at every login:
  systemctl --user daemon-reload && systemctl --user enable --now kovrad
Settings: copy $PREFIX/share/doc/kovra/kovra.conf.example to ~/.config/kovra/kovra.conf.
MSG
  case ":$PATH:" in *":$bindir:"*) ;; *) echo "Note: $bindir is not on your PATH." ;; esac
}

uninstall_files() {
  local manifest="$root/$manifest_rel" kind a b dirs=() kept=0
  if [ ! -f "$manifest" ] || [ -L "$manifest" ]; then
    echo "install.sh: nothing to remove: no Kovra install manifest in $root"
    return 0
  fi
  while read -r kind a b; do
    case "$kind" in
      file)
        # Only our own files, as this install wrote them: a file replaced since then is the user's.
        known_file "$b" || continue
        if [ -f "$root/$b" ] && [ ! -L "$root/$b" ] && [ "$(sha256sum < "$root/$b" | cut -d' ' -f1)" = "$a" ]; then
          rm -f "$root/$b"
        elif [ -e "$root/$b" ] || [ -L "$root/$b" ]; then
          echo "  kept $root/$b (changed since it was installed)"
          kept=1
        fi
        ;;
      dir) known_dir "$a" && dirs+=("$a") ;;
    esac
  done < "$manifest"
  rm -f "$manifest"
  # Deepest first; a folder that still holds something stays.
  for a in $(printf '%s\n' "${dirs[@]}" | awk '{ print length, $0 }' | sort -rn | cut -d' ' -f2-); do
    [ -d "$root/$a" ] && [ ! -L "$root/$a" ] && rmdir "$root/$a" 2>/dev/null || true
  done
  echo "Removed Kovra from $root (settings in ~/.config/kovra and data in ~/.local/state/kovra are kept)."
  echo "If the agent was enabled: systemctl --user disable --now kovrad"
}

case "$action" in
  install) install_files ;;
  uninstall) uninstall_files ;;
  *) echo "usage: scripts/install.sh install|uninstall" >&2; exit 2 ;;
esac
