#!/usr/bin/env bash
# Installs the Debian packages of a list (default scripts/packages.txt) that are not installed yet.
# A line "PKG command:CMD" is satisfied by CMD on the PATH too: a Node.js from another source brings its
# own npm, and Debian's npm package cannot be installed beside it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list=${1:-$here/packages.txt}
missing=()
while read -r pkg opt _; do
  case "$pkg" in ''|'#'*) continue ;; esac
  if [[ "$opt" == command:* ]] && command -v "${opt#command:}" >/dev/null 2>&1; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done < "$list"
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
