#!/bin/sh
# Installs the build as the README's `cmake --install build --prefix /usr/local` does, staged
# in a fresh folder of its own (DESTDIR), and runs ldd over every ELF file there: a library
# that the installed programs need and the installation left out shows as "not found". The
# build folder's libraries stay out of reach (no LD_LIBRARY_PATH; the programs find their own
# libraries through RPATH $ORIGIN). The polkit rule and the update check's configuration land
# where polkitd and the desktop application read them; the manual pages are there.
# Usage: install_ldd.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vantra-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
prefix=$root/usr/local

DESTDIR=$root cmake --install "$build" --prefix /usr/local > "$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}

# polkitd reads /etc/polkit-1/rules.d and /usr/share/polkit-1/rules.d, never /usr/local/share.
[ -f "$root/etc/polkit-1/rules.d/vantra.rules" ] ||
  echo "the polkit rule is not in /etc/polkit-1/rules.d: $(cd "$root" && find . -name vantra.rules)" >> "$work/failures"

# The update check's host where the desktop application reads it, and the manual pages.
[ -f "$root/etc/vantra/update.ini" ] ||
  echo "update.ini is not in /etc/vantra: $(cd "$root" && find . -name update.ini)" >> "$work/failures"
for page in NorvaneQuorviaDaxo.1 vantra_vcam.1; do
  [ -f "$prefix/share/man/man1/$page" ] || echo "share/man/man1/$page was not installed" >> "$work/failures"
done

# The programs and the plug-in the desktop application loads by name are there to be checked.
for program in NorvaneQuorviaDaxoService NorvaneQuorviaDaxo vantra_vcam wmic libBrowsel.so; do
  [ -f "$prefix/lib/vantra/$program" ] || echo "lib/vantra/$program was not installed" >> "$work/failures"
done

find "$prefix" -type f | sort | while IFS= read -r file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  echo "$file" >> "$work/elves"
  out=$(env -u LD_LIBRARY_PATH -u LD_PRELOAD ldd "$file" 2>&1) || true
  case $out in
    *"not a dynamic executable"*) ;;
    *"not found"*) printf '%s:\n%s\n' "${file#"$prefix"/}" "$(echo "$out" | grep 'not found')" >> "$work/failures" ;;
    *"=>"*|*"ld-linux"*|*"linux-vdso"*) ;;
    *) printf 'ldd failed on %s: %s\n' "${file#"$prefix"/}" "$out" >> "$work/failures" ;;
  esac
done

echo "$(wc -l < "$work/elves") ELF files under the prefix"
if [ -s "$work/failures" ]; then
  cat "$work/failures"
  exit 1
fi
