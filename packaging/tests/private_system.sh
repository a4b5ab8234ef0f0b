# What the installed-system tests share, sourced inside their private mount namespace with
# $work set to the test's own folder.

# shadow <dir>: dir becomes a fresh tmpfs that binds back what the host has there, except
# vantra's own folder, so nothing the test makes in it reaches the host.
shadow() {
  dir=$1 keep="$work/host$(echo "$1" | tr / _)"
  mkdir -p "$keep"
  mount --rbind "$dir" "$keep"
  mount -t tmpfs -o mode=0755 tmpfs "$dir"
  for entry in "$keep"/* "$keep"/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=${entry##*/}
    [ "$name" = vantra ] && continue
    if [ -L "$entry" ]; then cp -P "$entry" "$dir/$name"; continue; fi
    # (mount itself may have made /run/mount meanwhile)
    if [ -d "$entry" ]; then mkdir -p "$dir/$name"; elif [ ! -e "$dir/$name" ]; then : > "$dir/$name"; fi
    mount --rbind "$entry" "$dir/$name"
  done
}

# free_id <id>: the first id from <id> on that no user or group of the private copies of the
# user and group files ($work/etc) has.
free_id() {
  id=$1
  while cut -d: -f3 "$work/etc/passwd" "$work/etc/group" | grep -qx "$id"; do id=$((id + 1)); done
  echo "$id"
}
