#!/bin/sh
# A user's own configuration of the tree, outside the presets: plain_configure.sh <source> <compiler>
# configures a Release build with that C++ compiler in a temporary folder and checks the
# compile commands: warnings are not errors there, and every warning flag suits the compiler.
set -eu
source=$1 compiler=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc=gcc
[ "$compiler" = clang++ ] && cc=clang
cmake -S "$source" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_COMPILER="$compiler" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
commands="$work/compile_commands.json"
if grep -Eq -- '-Werror( |")' "$commands"; then
  echo "a plain build treats warnings as errors"; exit 1
fi
if [ "$compiler" = clang++ ] && grep -q -- '-Wshadow=local' "$commands"; then
  echo "clang gets a GCC-only warning flag"; exit 1
fi
echo "ok: $compiler"
