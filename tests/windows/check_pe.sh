#!/usr/bin/env bash
# check_pe.sh OBJDUMP FILE [EXPORT...]: FILE imports only DLLs of Windows
# itself (everything else is linked statically) and exports exactly the
# names given (none for a program), undecorated.
set -euo pipefail
objdump="$1" file="$2"; shift 2
dump="$("$objdump" -p "$file")"

imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr '[:upper:]' '[:lower:]' | sort -u)"
bad=""
for dll in $imports; do
  case "$dll" in
    kernel32.dll|user32.dll|advapi32.dll|shell32.dll|ole32.dll|oleaut32.dll|shlwapi.dll|\
    ws2_32.dll|mswsock.dll|bcrypt.dll|winhttp.dll|crypt32.dll|secur32.dll|ntdll.dll|msvcrt.dll|\
    gdi32.dll|d3d11.dll|dxgi.dll|d3dcompiler_47.dll|dwmapi.dll|imm32.dll|uuid.dll|version.dll|\
    iphlpapi.dll|userenv.dll|psapi.dll|dbghelp.dll|comctl32.dll|comdlg32.dll|winmm.dll|\
    api-ms-win-*.dll) ;;
    *) bad="$bad $dll" ;;
  esac
done
if [ -n "$bad" ]; then
  echo "$file imports non-system DLLs:$bad"; exit 1
fi

# Export names: the lines after "[Ordinal/Name Pointer] Table".
exports="$(awk '/\[Ordinal\/Name Pointer\] Table/{t=1; next} t && /^[ \t]*\[/{print $NF; next} t{t=0}' <<<"$dump" | sort)"
want="$(printf '%s\n' "$@" | sed '/^$/d' | sort)"
if [ "$exports" != "$want" ]; then
  echo "$file exports:"; printf '  %s\n' $exports
  echo "expected:"; printf '  %s\n' $want
  exit 1
fi
echo "$file: imports$(printf ' %s' $imports); exports$(printf ' %s' $exports)"
