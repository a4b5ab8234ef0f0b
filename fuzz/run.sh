#!/bin/sh
# Runs one fuzz target for a bounded time: run.sh <program> <seconds> <work folder> <seed folder>...
# New inputs go into the work folder's corpus; a crash leaves its input in the work folder and
# fails the run. Seed folders that do not exist (a target without generated seeds) are skipped.
set -eu
program=$1 seconds=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work/corpus"
seeds=
for folder in "$@"; do
  [ -d "$folder" ] && seeds="$seeds $folder"
done
# The folder names come from the build and hold no blanks.
# shellcheck disable=SC2086
exec "$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -close_fd_mask=1 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" $seeds
