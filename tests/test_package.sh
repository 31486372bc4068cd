#!/usr/bin/env bash
# Builds the Debian package of a build folder into a scratch folder and checks
# what a user gets: the commands, the demo and its pictures, the menu entry, the
# icons and the manual pages, all under /usr; Depends computed from the
# binaries; the screen-saver hack and its settings file; a valid desktop entry; manual pages that render without warnings;
# no lintian errors. Exits 77 (skipped) when the Debian tools are missing.
# Usage: test_package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2

missing=()
for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate man file; do
   command -v "$tool" >/dev/null || missing+=("$tool")
done
if [[ ${#missing[@]} -gt 0 ]]; then
   echo "skipped: missing ${missing[*]}"
   exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
   echo "FAIL: $*"
   failures=$((failures + 1))
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
   { cat "$scratch/cpack.log"; exit 1; }
deb="$scratch/flame-demo_${version}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || { echo "no $deb"; ls "$scratch"; exit 1; }

# The files a user needs, by path.
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
expected=(usr/bin/flame-demo usr/bin/flame-pictures usr/libexec/flame-demo/flame-demo
   usr/share/flame-demo/test.pcx usr/share/flame-demo/rand1.pcx usr/share/flame-demo/dapt.pcx
   usr/share/applications/flame-demo.desktop
   usr/share/man/man6/flame-demo.6.gz usr/share/man/man1/flame-pictures.1.gz
   usr/share/doc/flame-demo/copyright usr/share/doc/flame-demo/changelog.gz
   usr/libexec/xscreensaver/flame-demo usr/share/xscreensaver/config/flame-demo.xml
   usr/libexec/flame-demo/flame-grab usr/share/metainfo/org.example.flame_demo.metainfo.xml)
# The modules flame-pictures loads only when their work comes.
for module in flame-image-decoder flame-image-heif flame-image-jxl flame-image-tiff flame-image-webp-exif flame-words; do
   expected+=("usr/libexec/flame-demo/$module.so")
done
for size in 16 32 48 64 128 256; do
   expected+=("usr/share/icons/hicolor/${size}x${size}/apps/flame-demo.png")
done
for path in "${expected[@]}"; do
   grep -qx "\./$path" <<<"$contents" || fail "the package lacks /$path"
done
outside=$(grep -v -e '^\./$' -e '^\./usr/' <<<"$contents" || true)
[[ -z $outside ]] || fail "files outside /usr: $outside"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"

# The package of this system that holds a file, by dpkg's own records (which
# may name it with or without the /usr that /lib links to).
package_of_file() {
   local path=$1 owner
   for path in "$path" "/usr${path#/usr}" "${path#/usr}"; do
      owner=$(dpkg-query -S "$path" 2>/dev/null | head -1) && break
   done
   owner=${owner%%: *}
   echo "${owner%%:*}"
}

# Depends: computed (libc6 is never written by hand here) and naming the
# package of this release that holds each library the programs are linked
# with: Allegro's, the loader's, the sandbox's, and the readers of phones'
# photos (HEIC, JPEG XL, WebP's orientation), as ldd finds them here.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
linked=$(for program in "$root"/usr/bin/* "$root"/usr/libexec/*/*; do
   ldd "$program" 2>/dev/null | awk '$2 == "=>" { print $3 }'
done | sort -u)
for library in liballeg.so libc.so.6 libgdk_pixbuf-2.0.so libseccomp.so libheif.so libjxl.so libexif.so libwebpdemux.so; do
   path=$(grep -m1 "/$library" <<<"$linked" || true)
   [[ -n $path ]] || { fail "no program links $library"; continue; }
   package=$(package_of_file "$path")
   [[ -n $package ]] || { fail "no package of this system holds $path"; continue; }
   grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends does not name $package, which holds $path"
done
# HEIC needs an HEVC decoder: where it is a plug-in of its own (Debian 13),
# the package, or a package it depends on, brings it.
for plugin in /usr/lib/*/libheif/plugins/libheif-libde265.so; do
   [[ -e $plugin ]] || continue
   package=$(package_of_file "$plugin")
   brought=$(dpkg-deb -f "$deb" Depends Recommends | cut -d: -f2-)
   for dependency in $(grep -oE '[a-z0-9][a-z0-9.+-]+' <<<"$depends"); do
      brought+=", $(dpkg-query -W -f='${Depends}' "$dependency" 2>/dev/null || true)"
   done
   grep -Eq "(^|[,|] *)$package( |,|$)" <<<"$brought" || fail "nothing the package brings holds the HEVC decoder $plugin ($package)"
done
# Recommends: the loader modules for SVG and WebP, packages of their own.
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
for package in librsvg2-common webp-pixbuf-loader; do
   grep -Eq "(^|, )$package( |,|$)" <<<"$recommends" || fail "Recommends does not name $package"
done

# Recording needs the headless X server and, for video, the ffmpeg program;
# words want a font with many scripts: recommended rather than required.
recommends=$(dpkg-deb -f "$deb" Recommends)
for package in xvfb x11-utils ffmpeg fonts-dejavu-core; do
   grep -Eq "(^|, )$package( |,|$)" <<<"$recommends" || fail "Recommends does not name $package"
done

# The launcher and the hack are programs (not scripts), and the launcher says
# the package's version.
for program in usr/bin/flame-demo usr/libexec/xscreensaver/flame-demo; do
   [[ $(file -b "$root/$program") == ELF* ]] || fail "/$program is not an ELF program"
done
said=$("$root/usr/bin/flame-demo" --version)
# The installed picture tool finds its modules where they are installed:
# words (the words' module) and a JPEG XL (libjxl's, which the loader lacks).
"$root/usr/bin/flame-pictures" --text "HI" "$scratch/words.pcx" || fail "the installed flame-pictures draws no words"
if command -v convert >/dev/null && command -v cjxl >/dev/null; then
   convert -size 64x48 gradient:white-black -fill red -draw 'circle 32,24 40,24' "PNG:$scratch/in.png"
   cjxl "$scratch/in.png" "$scratch/in.jxl" >/dev/null 2>&1
   "$root/usr/bin/flame-pictures" --convert "$scratch/in.jxl" "$scratch/jxl.pcx" ||
      fail "the installed flame-pictures reads no JPEG XL"
fi
[[ $said == "flame-demo $(dpkg-deb -f "$deb" Version)" ]] || fail "--version says \"$said\""

# No test hook ships: no environment variable with TEST in its name is read
# by an installed program.
for program in "$root"/usr/bin/* "$root"/usr/libexec/*/*; do
   hooks=$(strings "$program" | grep -E '^[A-Z][A-Z0-9_]*TEST[A-Z0-9_]*$' || true)
   [[ -z $hooks ]] || fail "${program#"$root"} names $hooks"
done

# The screen-saver hack starts the installed demo and picture tool; its
# settings file is well-formed and names it.
hack="$root/usr/libexec/xscreensaver/flame-demo"
if [[ -f $hack ]]; then
   [[ -x $hack ]] || fail "the hack is not executable"
   hack_strings=$(strings "$hack")
   grep -qx '\.\./flame-demo/flame-demo' <<<"$hack_strings" || fail "the hack does not start /usr/libexec/flame-demo/flame-demo"
   grep -qx '\.\./\.\./bin/flame-pictures' <<<"$hack_strings" || fail "the hack does not start /usr/bin/flame-pictures"
fi
settings="$root/usr/share/xscreensaver/config/flame-demo.xml"
if [[ -f $settings ]] && command -v xmllint >/dev/null; then
   name=$(xmllint --xpath 'string(/screensaver/@name)' "$settings") || fail "the settings file is not well-formed"
   [[ $name == flame-demo ]] || fail "the settings file names \"$name\""
fi

# Each icon is a PNG of its directory's size, with transparency.
for size in 16 32 48 64 128 256; do
   icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/flame-demo.png"
   [[ -f $icon ]] || continue
   kind=$(file -b "$icon")
   [[ $kind == "PNG image data, $size x $size, 8-bit/color RGBA"* ]] ||
      fail "icon ${size}x${size}: $kind"
done

entry="$root/usr/share/applications/flame-demo.desktop"
if [[ -f $entry ]]; then
   desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
   # The file a file manager opens with it comes as %f; the kinds it offers it for.
   grep -qx 'Exec=flame-demo %f' "$entry" || fail "the entry does not start flame-demo with the file"
   grep -q '^MimeType=.*image/png;.*image/jpeg;.*image/svg+xml;' "$entry" ||
      fail "the entry lists no image kinds"
   grep -qx 'Icon=flame-demo' "$entry" || fail "the entry does not name the icon"
   # A dock ties the window (WM_CLASS flame-demo) to the entry.
   grep -qx 'StartupWMClass=flame-demo' "$entry" || fail "the entry names no StartupWMClass"
fi

# The software centres' entry: valid (without the network) and launching the menu entry.
metainfo="$root/usr/share/metainfo/org.example.flame_demo.metainfo.xml"
if [[ -f $metainfo ]] && command -v appstreamcli >/dev/null; then
   appstreamcli validate --no-net "$metainfo" >"$scratch/appstream.log" 2>&1 ||
      { cat "$scratch/appstream.log"; fail "appstreamcli refuses the metainfo"; }
   grep -q '<launchable type="desktop-id">flame-demo.desktop</launchable>' "$metainfo" ||
      fail "the metainfo does not launch the menu entry"
fi

# Manual pages: render without warnings and hold their sections.
for page in man6/flame-demo.6.gz:"KEYS OPTIONS --record --seconds --size RECORDING PICTURES X11 SCREEN SAVER XSCREENSAVER_WINDOW EXIT STATUS FILES allegro.cfg" \
   man1/flame-pictures.1.gz:"SYNOPSIS --convert --icon SVG WebP 40 million"; do
   manpage=$root/usr/share/man/${page%%:*}
   [[ -f $manpage ]] || continue
   warnings=$(MANWIDTH=80 man --warnings -l "$manpage" 2>&1 >/dev/null)
   [[ -z $warnings ]] || fail "${page%%:*} renders with warnings: $warnings"
   text=$(MANWIDTH=80 man -l "$manpage" 2>/dev/null)
   for word in ${page#*:}; do
      grep -qF -- "$word" <<<"$text" || fail "${page%%:*} does not mention $word"
   done
done

# Debian's own checker, when it is installed: no errors.
if command -v lintian >/dev/null; then
   lintian --fail-on error "$deb" || fail "lintian reports errors"
fi

[[ $failures -eq 0 ]] || { echo "$failures failure(s)"; exit 1; }
echo "package $(basename "$deb") holds everything"
