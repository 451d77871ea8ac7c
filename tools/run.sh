#!/usr/bin/env bash
# Starts the built program; without a display it starts a virtual one first and says so.
# Without a chat service of its own (PELMAR_CHAT_BASE_URL unset and the build's address the
# placeholder) it also starts the local chat-service stand-in on 127.0.0.1, points the program at
# it through PELMAR_CHAT_BASE_URL and prints the demo accounts to sign in with.
# PELMAR_EXE names another build of the program (the GUI tests run this script on theirs).
set -euo pipefail
cd "$(dirname "$0")/.."
exe=${PELMAR_EXE:-$PWD/build/release/pelmar}
placeholder=https://pelmar.example

helpers=()
scratch=$(mktemp -d)
# The gateway this run's program starts runs in a session of its own (Ctrl+C does not reach it)
# and outlives the program: it is found by this mark, which it inherits, and ended with the run.
run_mark=$(basename "$scratch")
export PELMAR_RUN="$run_mark"

run_gateways() {
  local file pid args env
  for file in /proc/[0-9]*/cmdline; do
    pid=${file#/proc/}
    pid=${pid%/cmdline}
    args=$(tr '\0' ' ' 2>/dev/null <"$file") || continue
    [[ $args == *openclaw* ]] || continue
    env=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ") || continue
    [[ $'\n'$env$'\n' == *$'\n'"PELMAR_RUN=$run_mark"$'\n'* ]] && echo "$pid"
  done
}

# The gateway leads a process group of its own: its children end with it.
alive() {
  local pid
  for pid; do kill -0 -- "-$pid" 2>/dev/null || kill -0 "$pid" 2>/dev/null && return 0; done
  return 1
}

end_gateways() {
  local pids pid signal
  pids=$(run_gateways)
  [ -n "$pids" ] || return 0
  echo "run: ending the gateway this run started (pid $(echo $pids))."
  for signal in TERM KILL; do
    for pid in $pids; do kill -s "$signal" -- "-$pid" 2>/dev/null || kill -s "$signal" "$pid" 2>/dev/null || true; done
    for _ in $(seq 50); do
      alive $pids || return 0
      sleep 0.1
    done
  done
}

cleanup() {
  end_gateways
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

built_in=$(cat "$(dirname "$exe")/chat-base-url.txt" 2>/dev/null || true)
if [ -z "${PELMAR_CHAT_BASE_URL:-}" ] && { [ -z "$built_in" ] || [ "$built_in" = "$placeholder" ]; }; then
  # The file exists before the look below, whenever the background job opens it.
  : >"$scratch/chat-service.out"
  node tools/stand-ins/chat-service.mjs >>"$scratch/chat-service.out" 2>&1 &
  helpers+=($!)
  for _ in $(seq 300); do
    grep -q '"url"' "$scratch/chat-service.out" && break
    kill -0 "${helpers[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '"url"' "$scratch/chat-service.out"; then
    echo "run: the chat-service stand-in did not start:" >&2
    cat "$scratch/chat-service.out" >&2
    exit 1
  fi
  PELMAR_CHAT_BASE_URL=$(node -e 'console.log(JSON.parse(process.argv[1]).url)' "$(grep -m1 '"url"' "$scratch/chat-service.out")")
  export PELMAR_CHAT_BASE_URL
  echo "run: no chat service is configured; the local stand-in runs at $PELMAR_CHAT_BASE_URL (PELMAR_CHAT_BASE_URL)."
  echo "run: sign in with a demo account (the login screen takes the e-mail address):"
  node --input-type=module -e '
    import { DEMO_ACCOUNTS } from "./tools/stand-ins/chat-service.mjs";
    for (const a of Object.values(DEMO_ACCOUNTS))
      console.log(`run:   ${a.email}  password ${a.password}${a.twofa ? "  (device check, code 123456)" : ""}`);'
  echo "run: then enter your own AI provider in the wizard and make a bot."
fi

code=0
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    dbus-run-session -- "$exe" || code=$?
  else
    "$exe" || code=$?
  fi
  exit $code
fi

# No display: a virtual one (Xvfb) with a window manager, and a session bus for the tray icon.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
helpers+=($!)
read -r number <"$scratch/display"
export DISPLAY=":$number"
export NO_AT_BRIDGE=1
# No GPU here: the web view paints on the CPU rather than through Mesa's software GL.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
echo "run: no display found; the program runs under Xvfb on DISPLAY=$DISPLAY."
echo "run: see it with: DISPLAY=$DISPLAY import -window root shot.png   (or x11vnc -display $DISPLAY)"
echo "run: this run has no tray host, so closing the window minimizes it; Ctrl+C ends the program."
dbus-run-session -- bash -c 'openbox --sm-disable >/dev/null 2>&1 & wm=$!; "$0"; code=$?; kill $wm 2>/dev/null; exit $code' "$exe" || code=$?
exit $code
