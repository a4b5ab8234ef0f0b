#!/bin/sh
# The Debian package of the built tree: it holds the installed programs, the service's unit,
# group and settings folder, the PipeWire camera's user unit, and the launcher with its icons;
# lintian reports no error and no program built without Debian's hardening flags; its
# maintainer scripts make the group and the folders, enable and start the unit and enable the
# user unit for every user only where systemd runs, stop the unit before removal, disable both
# on removal and drop the service's folders only on purge.
# An upgrade from the layout that shared /var/lib/vantra and /run/vantra for writing keeps the
# settings' text and nothing else a member made there.
# Usage: package_test.sh <source dir> <build dir>
set -eu
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
for tool in dpkg-deb dpkg-shlibdeps lintian desktop-file-validate; do
  command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool is missing (scripts/bootstrap installs it)"; exit 0; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$("$src/scripts/package" --no-build --fast --build "$build" --out "$work" | tail -n 1)
[ -f "$deb" ] || fail "scripts/package made no package"
dpkg-deb -c "$deb" | awk '{print $6 ($7 == "->" ? " -> " $8 : "")}' > "$work/contents"

for entry in \
    ./usr/lib/vantra/NorvaneQuorviaDaxoService \
    ./usr/lib/vantra/NorvaneQuorviaDaxo \
    ./usr/lib/vantra/vantra_vcam \
    ./usr/lib/vantra/libonnxruntime.so.1 \
    ./usr/lib/vantra/config.json \
    ./usr/lib/vantra/skin/res/common/app_icon.png \
    "./usr/bin/NorvaneQuorviaDaxo -> ../lib/vantra/NorvaneQuorviaDaxo" \
    ./usr/lib/systemd/system/NorvaneQuorviaDaxoService.service \
    ./usr/lib/systemd/system/run-vantra.mount \
    ./usr/lib/systemd/user/vantra-vcam.service \
    ./usr/lib/sysusers.d/vantra.conf \
    ./usr/lib/tmpfiles.d/vantra.conf \
    ./usr/share/polkit-1/rules.d/vantra.rules \
    ./usr/share/applications/NorvaneQuorviaDaxo.desktop \
    ./usr/share/icons/hicolor/16x16/apps/NorvaneQuorviaDaxo.png \
    ./usr/share/icons/hicolor/48x48/apps/NorvaneQuorviaDaxo.png \
    ./usr/share/icons/hicolor/256x256/apps/NorvaneQuorviaDaxo.png \
    ./usr/share/doc/vantra/copyright \
    ./usr/share/man/man1/NorvaneQuorviaDaxo.1.gz \
    ./usr/share/man/man1/vantra_vcam.1.gz; do
  grep -qxF "$entry" "$work/contents" || fail "the package lacks $entry"
done

dpkg-deb -x "$deb" "$work/root"
grep -qx 'ExecStart=/usr/lib/vantra/NorvaneQuorviaDaxoService' \
  "$work/root/usr/lib/systemd/system/NorvaneQuorviaDaxoService.service" || fail "the unit does not start /usr/lib/vantra's service"
# The PipeWire camera's user unit: every key known to systemd (an unknown one is ignored, so a
# misspelt start limit would let it restart without end), started from /usr/lib/vantra.
user_unit_file="$work/root/usr/lib/systemd/user/vantra-vcam.service"
grep -qx 'ExecStart=/usr/lib/vantra/vantra_vcam --pipewire' "$user_unit_file" || fail "the user unit does not start vantra_vcam"
grep -qx 'StartLimitBurst=[0-9]*' "$user_unit_file" || fail "the user unit restarts without bound"
# It comes with the user's PipeWire daemon, in sessions whose desktop never reaches
# graphical-session.target too.
grep -qx 'WantedBy=pipewire.service' "$user_unit_file" || fail "the user unit does not start with PipeWire"
! grep -q '^[^#]*graphical-session' "$user_unit_file" || fail "the user unit is tied to graphical-session.target"
# The service's unit likewise: a misspelt sandbox option would be ignored. It requires the
# small tmpfs of its runtime folder, so members never fill the machine's /run.
unit_file="$work/root/usr/lib/systemd/system/NorvaneQuorviaDaxoService.service"
grep -qx 'RequiresMountsFor=/run/vantra' "$unit_file" || fail "the unit does not require its runtime folder's mount"
grep -qx 'Where=/run/vantra' "$work/root/usr/lib/systemd/system/run-vantra.mount" || fail "the mount unit is not /run/vantra's"
if command -v systemd-analyze >/dev/null 2>&1; then
  for file in "$user_unit_file" "$unit_file" "$work/root/usr/lib/systemd/system/run-vantra.mount"; do
    sed 's|^ExecStart=.*|ExecStart=/bin/true|' "$file" > "$work/${file##*/}"
    verdict=$(systemd-analyze --man=no verify "$work/${file##*/}" 2>&1) || fail "${file##*/}: $verdict"
    [ -z "$verdict" ] || fail "${file##*/}: $verdict"
  done
fi
desktop-file-validate "$work/root/usr/share/applications/NorvaneQuorviaDaxo.desktop" || fail "the launcher is not valid"
icon="$work/root/usr/share/icons/hicolor/48x48/apps/NorvaneQuorviaDaxo.png"
[ "$(od -An -tx1 -j16 -N8 "$icon" | tr -d ' \n')" = 0000003000000030 ] || fail "the 48x48 icon is not 48 x 48"
depends=$(dpkg-deb -f "$deb" Depends)
# fonts-noto-cjk: the font the interface draws its Chinese texts in, which no library links.
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libopencv-core406 fonts-noto-cjk; do
  case ", $depends," in *", $lib "* | *", $lib,"*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
done
# The update host is root's alone: a conffile naming none; the signing key beside the programs.
dpkg-deb -I "$deb" conffiles | grep -qx /etc/vantra/update.ini || fail "/etc/vantra/update.ini is no conffile"
grep -qx 'updatehost=' "$work/root/etc/vantra/update.ini" || fail "the shipped update.ini names a host"
[ -f "$work/root/usr/lib/vantra/update_key.pem" ] || fail "the package lacks the update signing key"

# Informational tags too: the hardening ones (a program built without Debian's hardening
# flags) are among them.
lintian --display-info --tag-display-limit 0 "$deb" > "$work/lintian" 2>&1 || true
cat "$work/lintian"
! grep -q '^E:' "$work/lintian" || fail "lintian reports errors"
! grep -q 'no-manual-page' "$work/lintian" || fail "a program in /usr/bin has no manual page"
# Whatever ships with a licence of its own (a model from elsewhere) has a stanza of its own
# in the copyright file, not the project's "Files: *".
copyright="$work/root/usr/share/doc/vantra/copyright"
for licence in $(cd "$work/root" && find . -path ./usr/share -prune -o -name LICENSE -print); do
  folder=$(dirname "$licence" | sed 's|^\./||')
  grep -qx "Files: $folder/\*" "$copyright" || fail "the copyright file does not name $folder"
done
! grep -q ' hardening-no-' "$work/lintian" || fail "lintian finds programs built without hardening: $(grep ' hardening-no-' "$work/lintian")"

# The maintainer scripts, against stand-ins of the commands they run, inside a private mount
# namespace whose /run and /var are fresh: nothing on the host changes.
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null 2>&1; then
  echo "SKIP: the maintainer scripts need root and unshare"
  exit 0
fi
dpkg-deb -e "$deb" "$work/control"
mkdir "$work/bin"
for tool in sh rm mkdir cat stat find chown chmod mktemp head mv install mountpoint; do
  ln -s "$(command -v $tool)" "$work/bin/$tool"
done
for tool in systemctl systemd-sysusers systemd-tmpfiles addgroup getent; do
  # Each records its call; "systemctl restart" fails as it does when the service cannot start.
  cat > "$work/bin/$tool" <<STUB
#!/bin/sh
echo "$tool \$*" >> "$work/calls"
[ "$tool \$1" != "systemctl restart" ] && [ "$tool" != getent ]
STUB
  chmod +x "$work/bin/$tool"
done

# Group vantra, for the folders' owners, in a private copy of the group file.
cp /etc/group "$work/group"
grep -q '^vantra:' "$work/group" || echo "vantra:x:$(($(cut -d: -f3 /etc/group | sort -n | tail -n 1) + 1)):" >> "$work/group"

# run_case NAME SYSTEMD(yes|no) SYSUSERS(yes|no) SCRIPT ARG EXPECTED-CALLS (";"-separated)
#          [PREPARE (shell code run first, in the fresh /run and /var)]
# Afterwards $work/tree lists what is under /var/lib/vantra and /run/vantra.
run_case() {
  name=$1 systemd=$2 sysusers=$3 script=$4 arg=$5 expected=$6 prepare=${7:-}
  : > "$work/calls"
  unshare --mount --propagation private /bin/sh -eu -c '
    mount -t tmpfs tmpfs /run
    mount -t tmpfs tmpfs /var
    mount --bind "$8" /etc/group
    mkdir -p /var/lib/vantra /var/log/vantra /run/vantra
    [ "$1" = no ] || mkdir -p /run/systemd/system
    eval "$7"
    bin=$3
    [ "$2" = yes ] || mv "$bin/systemd-sysusers" "$bin/systemd-sysusers.off"
    status=0
    PATH=$bin "$4" "$5" || status=$?
    [ "$2" = yes ] || mv "$bin/systemd-sysusers.off" "$bin/systemd-sysusers"
    [ -d /var/lib/vantra ] && echo "kept /var/lib/vantra" >> "$6"
    [ -d /var/log/vantra ] && echo "kept /var/log/vantra" >> "$6"
    find /var/lib/vantra /run/vantra -printf "%p %u:%g %m %y %s\n" 2>/dev/null | sort > "$9"
    [ ! -f /var/lib/vantra/settings/vantra.ini ] || cat /var/lib/vantra/settings/vantra.ini > "$9.ini"
    exit $status
  ' sh "$systemd" "$sysusers" "$work/bin" "$work/control/$script" "$arg" "$work/calls" "$prepare" "$work/group" \
    "$work/tree" || fail "$name: $script $arg failed"
  if [ -n "$expected" ]; then printf '%s\n' "$expected" | tr ';' '\n'; fi > "$work/expected"
  diff -u "$work/expected" "$work/calls" || fail "$name: unexpected calls"
}

# The installed state: root's folders, the settings file members write, the registry's key.
registry=/var/lib/vantra/registry/HKEY_LOCAL_MACHINE/system/currentcontrolset/services/norvanequorviadaxoservice
# expect_state NAME SETTINGS-SIZE [RUNTIME-FOLDER-LINE]
expect_state() {
  name=$1 settings_size=$2
  {
    echo "${3:-/run/vantra root:root 755 d 40}"
    echo "/var/lib/vantra root:vantra 755 d"
    path=/var/lib/vantra/registry
    for part in HKEY_LOCAL_MACHINE system currentcontrolset services norvanequorviadaxoservice ""; do
      echo "$path root:root 755 d"
      path=$path/$part
    done
    echo "/var/lib/vantra/settings root:vantra 750 d"
    echo "/var/lib/vantra/settings/vantra.ini root:vantra 660 f $settings_size"
  } | sort > "$work/tree.expected"
  # Folder sizes vary by file system; only the runtime folder's (an empty tmpfs) is fixed.
  sed 's|^\(/var/lib/vantra[^ ]* [^ ]* [^ ]* d\) .*|\1|' "$work/tree" > "$work/tree.seen"
  diff -u "$work/tree.expected" "$work/tree.seen" || fail "$name: the folders are not the installed layout"
}

unit=NorvaneQuorviaDaxoService.service
user_unit=vantra-vcam.service
kept="kept /var/lib/vantra;kept /var/log/vantra"
tmpfiles="systemd-tmpfiles --create vantra.conf"
configured="systemd-sysusers vantra.conf;$tmpfiles;systemctl daemon-reload;systemctl enable $unit;systemctl restart $unit;systemctl --global reenable $user_unit;$kept"
run_case "install under systemd" yes yes postinst configure "$configured"
expect_state "install under systemd" 0
run_case "install without systemd" no yes postinst configure "systemd-sysusers vantra.conf;$tmpfiles;$kept"
run_case "install without sysusers" no no postinst configure "getent group vantra;addgroup --system vantra;$tmpfiles;$kept"
expect_state "install without sysusers" 0

# Upgrades from the shared layout, with what a member (uid 65534 here) may have left: a setuid
# copy of a program in a registry of its own under root's name, root's registry renamed, its
# own settings folder, objects in the runtime folder; and the old settings file as a regular
# file, a link to a secret of root's, a FIFO, a second name of a file elsewhere, too large.
old_layout='
  mkdir -p /var/lib/vantra/registry.old/HKEY_LOCAL_MACHINE /var/lib/vantra/registry/HKEY_LOCAL_MACHINE/system
  cp /bin/true /var/lib/vantra/registry/HKEY_LOCAL_MACHINE/system/sh
  mkdir -p /var/lib/vantra/settings && mkfifo /var/lib/vantra/settings/vantra.ini
  : > /run/vantra/NorvaneQuorviaDaxoService.lock
  chown -R 65534:vantra /var/lib/vantra /run/vantra
  chmod 4755 /var/lib/vantra/registry/HKEY_LOCAL_MACHINE/system/sh
  chmod 2770 /var/lib/vantra /run/vantra
  echo "root secret" > /var/secret && chmod 0600 /var/secret
'
settings_text='[video]
mode=2
'
for old_ini in "regular:printf %s \"$settings_text\" > /var/lib/vantra/vantra.ini" \
               "link:ln -s /var/secret /var/lib/vantra/vantra.ini" \
               "fifo:mkfifo /var/lib/vantra/vantra.ini" \
               "hard link:ln /var/secret /var/lib/vantra/vantra.ini" \
               "over 1 MiB:head -c 1048577 /dev/zero > /var/lib/vantra/vantra.ini"; do
  kind=${old_ini%%:*}
  run_case "upgrade, old settings $kind" yes yes postinst configure "$configured" "$old_layout ${old_ini#*:}"
  if [ "$kind" = regular ]; then
    expect_state "upgrade, old settings $kind" "${#settings_text}" "/run/vantra root:vantra 750 d 40"
    [ "$(cat "$work/tree.ini")" = "$(printf %s "$settings_text")" ] || fail "the upgrade lost the settings' text"
  else
    expect_state "upgrade, old settings $kind" 0 "/run/vantra root:vantra 750 d 40"
  fi
done

# An upgrade from the layout that kept root's runtime objects on /run itself: they go, or they
# would stay hidden beneath the folder's own tmpfs.
run_case "upgrade, objects on /run" yes yes postinst configure "$configured" '
  chown root:vantra /run/vantra && chmod 0750 /run/vantra
  head -c 65536 /dev/zero > /run/vantra/SharedMemSection.map
'
expect_state "upgrade, objects on /run" 0 "/run/vantra root:vantra 750 d 40"

run_case "upgrade" yes yes prerm upgrade "systemctl stop $unit;$kept"
run_case "removal" yes yes prerm remove \
  "systemctl stop $unit;systemctl disable $unit;systemctl --global disable $user_unit;$kept"
run_case "removal without systemd" no yes prerm remove "$kept"
run_case "after removal" yes yes postrm remove "systemctl daemon-reload;$kept"
run_case "purge" no yes postrm purge ""
echo "PASS"
