#!/usr/bin/env bash
# Installs what is missing, builds, starts a simulated bus of modules on
# loopback TCP and Kestrano2 against it, in its program folder build/program.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what runs here: the program, the simulated bus and the sample-method
# writer (test.sh builds the tests and benchmarks).
cmake --build build -j "$(nproc)" --target Kestrano2 k2sim-bus k2-sample-methods

PORT=${K2_SIM_PORT:-5020}
SIM=build/tools/sim/k2sim-bus
PROGRAM_DIR=build/program
PROGRAM=$PROGRAM_DIR/Kestrano2
for f in "$SIM" "$PROGRAM" build/tools/k2-sample-methods; do
  if [ ! -x "$f" ]; then
    echo "$f is not built." >&2
    exit 1
  fi
done

# The program folder: the shipped styles, the dark one in force unless the
# operator chose another, and a settings file pointing at the simulated bus
# only when there is none yet.
cp styles/*.vsf "$PROGRAM_DIR"/
if [ ! -f "$PROGRAM_DIR/Style.vsf" ]; then
  cp styles/noxa.vsf "$PROGRAM_DIR/Style.vsf"
fi
# A small method library to choose from, only for a new program folder.
if [ ! -f "$PROGRAM_DIR/Methods.db" ]; then
  build/tools/k2-sample-methods "$PROGRAM_DIR"
fi
if [ ! -f "$PROGRAM_DIR/config.ini" ]; then
  ./tools/sim/write-demo-config.sh "$PROGRAM_DIR/config.ini" "$PORT"
fi

# Replies take the time a 115200-baud line needs, so the program polls at
# the rate a real station sees.
"$SIM" --tcp "$PORT" --addresses 1-4 --cells 12 --baud 115200 &
SIM_PID=$!
trap 'kill $SIM_PID 2>/dev/null || true; wait $SIM_PID 2>/dev/null || true' EXIT
# Wait until the bus listens (or has failed, e.g. the port is taken).
for _ in $(seq 100); do
  if ! kill -0 $SIM_PID 2>/dev/null; then
    echo "The simulated bus did not start (is port $PORT in use? set K2_SIM_PORT)." >&2
    exit 1
  fi
  if (exec 3<>/dev/tcp/127.0.0.1/"$PORT") 2>/dev/null; then
    break
  fi
  sleep 0.05
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting Kestrano2 under Xvfb." >&2
  exec_prefix=(xvfb-run -a -s "-screen 0 1280x800x24")
else
  exec_prefix=()
fi
# The text log is written to the current folder: the program folder.
status=0
(cd "$PROGRAM_DIR" && "${exec_prefix[@]}" ./Kestrano2) || status=$?
exit $status
