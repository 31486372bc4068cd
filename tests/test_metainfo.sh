#!/usr/bin/env bash
# The software centres' entry in the source: valid by appstreamcli (without
# the network), its launchable the menu entry that is installed, its
# screenshots the project's own pictures, its release the project's version.
# Exits 77 (skipped) without appstreamcli. Usage: test_metainfo.sh SOURCE_DIR VERSION
set -euo pipefail
source=$1 version=$2
metainfo=$source/data/org.example.flame_demo.metainfo.xml
command -v appstreamcli >/dev/null || { echo "skipped: no appstreamcli"; exit 77; }
failures=0
fail() {
   echo "FAIL: $*"
   failures=$((failures + 1))
}
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli refuses $metainfo"
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
[[ -f $source/data/$launchable ]] || fail "the launchable \"$launchable\" is not in data/"
while read -r picture; do
   [[ -f $source/$picture ]] || fail "the screenshot $picture is not in the source"
done < <(sed -n 's|.*<image[^>]*>https://[^/]*/\(.*\)</image>.*|\1|p' "$metainfo")
grep -q "<release version=\"$version\"" "$metainfo" || fail "no release $version"
grep -q '<content_rating type="oars-1.1"' "$metainfo" || fail "no content rating"
((failures == 0))
