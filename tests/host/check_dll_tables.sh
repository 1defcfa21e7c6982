#!/bin/sh
# check_dll_tables.sh OBJDUMP Sarnobel.dll
# The package's export table holds exactly the three entry points under
# their decorated names, and it imports only the system's DLLs and
# F8PluginCore.dll: a DLL that imports the toolchain's runtime DLLs
# (libwinpthread-1.dll, libstdc++-6.dll, libgcc_s_*.dll) does not load where
# they are not installed.
set -eu
objdump=$1 dll=$2
tables=$("$objdump" -p "$dll")

exports=$(printf '%s\n' "$tables" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
want=$(printf '%s\n' '@Marvothmain@LoadPlugin$qqrv' \
  '@Marvothmain@RegisterUserPlugin$qqrr20System@UnicodeStringt1t1' '@Marvothmain@UnLoadPlugin$qqrv' | sort)
if [ "$exports" != "$want" ]; then
  printf 'exports of %s:\n%s\nexpected:\n%s\n' "$dll" "$exports" "$want"
  exit 1
fi

imports=$(printf '%s\n' "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
for name in $imports; do
  case $(printf '%s' "$name" | tr 'A-Z' 'a-z') in
    kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | f8plugincore.dll) ;;
    *) printf '%s imports %s\nall imports:\n%s\n' "$dll" "$name" "$imports"; exit 1 ;;
  esac
done
printf '%s\n' "$tables" | grep -qi 'DLL Name: F8PluginCore.dll' || { echo "$dll does not import F8PluginCore.dll"; exit 1; }
printf 'exports:\n%s\nimports:\n%s\n' "$exports" "$imports"
