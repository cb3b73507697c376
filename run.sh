#!/usr/bin/env bash
# Installs what is missing, builds, starts a simulated bus of modules on
# loopback TCP and Kestrano2 against it.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

PORT=${K2_SIM_PORT:-5020}
SIM=build/tools/sim/k2sim-bus
if [ ! -x "$SIM" ]; then
  echo "The simulated bus is not built yet." >&2
  exit 1
fi

"$SIM" --tcp "$PORT" --addresses 1-4 --cells 12 &
SIM_PID=$!
trap 'kill $SIM_PID 2>/dev/null || true' EXIT
sleep 0.5

PROGRAM=build/program/Kestrano2
if [ -x "$PROGRAM" ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: starting Kestrano2 under Xvfb." >&2
    exec_prefix=(xvfb-run -a -s "-screen 0 1280x800x24")
  else
    exec_prefix=()
  fi
  # The program folder is the build's output folder; give it a settings file
  # pointing at the simulated bus only when it has none.
  if [ ! -f build/program/config.ini ]; then
    ./tools/sim/write-demo-config.sh build/program/config.ini "$PORT"
  fi
  (cd build/program && "${exec_prefix[@]}" ./Kestrano2)
else
  echo "Kestrano2 is not built yet; the simulated bus runs until Ctrl+C."
  wait $SIM_PID
fi
