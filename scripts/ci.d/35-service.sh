#!/usr/bin/env bash
# Service stage: a build that names Orvane's web service
# (-DORVANE_SERVICE_URL=https://service.test) in build-service. Only the
# program and the test of the desktop through the build's own client are
# built, unoptimised (the stage checks behaviour, not speed); the test
# reaches a loopback fake standing under the service's name.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
source scripts/lib.sh
start=$SECONDS
jobs="${ORVANE_JOBS:-8}"

mkdir -p build-service
cmake -S . -B build-service -G Ninja -DORVANE_SERVICE_URL=https://service.test \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O0 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O0 -DNDEBUG" -DORVANE_BENCH=OFF \
  >build-service/configure.log 2>&1 || { cat build-service/configure.log; exit 1; }
cmake --build build-service -j "$jobs" --target orvane app_service_build
echo "service: built in $((SECONDS - start)) s"

# The program built with an address carries the client (the default build's
# carries none: Service.TheDefaultProgramHasNoClient in the main suite).
if [ "$(strings build-service/bin/orvane | grep -c X-Orvane-Caption)" = 0 ]; then
  echo "service: the program built with a service address has no client"
  exit 1
fi
run_ctest build-service -R '^ServiceBuild\.'
echo "service: stage took $((SECONDS - start)) s"
