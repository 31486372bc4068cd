#!/usr/bin/env bash
# A local install, as the README gives it (cmake --install BUILD --prefix
# ~/.local), into a scratch home: "Open with" (the applications' MIME cache)
# names the demo, the metainfo is in place, and the uninstall target removes
# exactly what was installed, leaving a user's own file beside it. The
# build's install_manifest.txt is put back as it was.
# Usage: test_local_install.sh BUILD_DIR
set -euo pipefail
build=$1
command -v update-desktop-database >/dev/null || { echo "skipped: no update-desktop-database"; exit 77; }
scratch=$(mktemp -d)
manifest=$build/install_manifest.txt
[[ -f $manifest ]] && cp "$manifest" "$scratch/manifest.saved"
restore() {
   if [[ -f $scratch/manifest.saved ]]; then cp "$scratch/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
   rm -rf "$scratch"
}
trap restore EXIT
failures=0
fail() {
   echo "FAIL: $*"
   failures=$((failures + 1))
}
prefix=$scratch/home/.local
mkdir -p "$prefix/share/applications"
echo "[Desktop Entry]" >"$prefix/share/applications/users-own.desktop"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; exit 1; }
[[ -x $prefix/bin/flame-demo ]] || fail "no $prefix/bin/flame-demo"
[[ -f $prefix/share/metainfo/org.example.flame_demo.metainfo.xml ]] || fail "no metainfo"
grep -q '^image/png=.*flame-demo\.desktop' "$prefix/share/applications/mimeinfo.cache" 2>/dev/null ||
   fail "the MIME cache does not offer flame-demo.desktop for image/png"
installed=$(wc -l <"$manifest")
cmake --build "$build" --target uninstall >"$scratch/uninstall.log" 2>&1 || { cat "$scratch/uninstall.log"; exit 1; }
left=$(find "$prefix" -type f ! -name users-own.desktop ! -name mimeinfo.cache)
[[ -z $left ]] || fail "left after the uninstall: $left"
[[ -f $prefix/share/applications/users-own.desktop ]] || fail "the uninstall removed a user's file"
! grep -q 'flame-demo\.desktop' "$prefix/share/applications/mimeinfo.cache" 2>/dev/null ||
   fail "the MIME cache still offers flame-demo.desktop"
echo "installed and removed $installed files"
((failures == 0))
