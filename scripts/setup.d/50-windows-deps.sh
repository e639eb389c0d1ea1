#!/usr/bin/env bash
# Builds (or finds in the cache) the Windows libraries of the cross build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bash "$root/scripts/windows/build-deps.sh" >/dev/null
