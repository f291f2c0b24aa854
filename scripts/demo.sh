#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts the demo login server and
# the demo web service on free loopback ports and runs the launcher with the
# demo page pointed at them. The servers stop when the launcher ends.
#
#   scripts/demo.sh [LAUNCHER ARGUMENTS...]
#
# Without a display ($DISPLAY empty) it runs everything under its own Xvfb,
# plays the demo through as a player would (log in, install the update, play)
# with xdotool, and saves a screenshot of each step under
# <build>/demo-run/screenshots. BUILD_DIR picks the build folder (build).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)"
build=$(cd "$build" && pwd)
tools=$(pwd)/tools
launcher=$build/launcher/zumra-launcher
run=$build/demo-run
rm -rf "$run"
mkdir -p "$run"

pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

fail() { echo "demo: $*" >&2; exit 1; }

# wait_until SECONDS WHAT COMMAND...: polls COMMAND until it succeeds.
wait_until() {
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out waiting for $what"
    sleep 0.1
  done
}

alive() { kill -0 "$1" 2>/dev/null; }
accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
has_line() { [ -s "$1" ] && [ "$(tail -c1 "$1" | od -An -c | tr -d ' ')" = '\n' ]; }

# The login server picks its own port and prints it.
"$build/tools/login_server/login_server" --port 0 --mode demo >"$run/login.port" 2>"$run/login.log" &
pids+=($!)
login_pid=$!
wait_until 30 "the login server" has_line "$run/login.port"
login_port=$(head -n1 "$run/login.port")

# nginx needs a port chosen for it; another program may take it meanwhile.
web_up() { accepts "$web_port" || ! alive "$web_pid"; }
for attempt in 1 2 3 4 5; do
  web_port=$(free_port)
  ZUMRA_DEMO_WEB_RATE=${ZUMRA_DEMO_WEB_RATE:-24k} \
    "$tools/demo_web/serve.sh" "$web_port" "$run/web" "$build/demo" 2>"$run/web.log" &
  web_pid=$!
  wait_until 30 "the demo web service" web_up
  if alive "$web_pid"; then pids+=("$web_pid"); break; fi
  wait "$web_pid" 2>/dev/null || true
  [ "$attempt" -lt 5 ] || { cat "$run/web.log" >&2; fail "the demo web service did not start"; }
done
alive "$login_pid" || fail "the login server ended: $(cat "$run/login.log")"

args=(--login=127.0.0.1:"$login_port" --web=http://127.0.0.1:"$web_port"/ "$@")
echo "demo: login server on 127.0.0.1:$login_port, web service on http://127.0.0.1:$web_port/ (logs in $run)"
export WEBKIT_DISABLE_DMABUF_RENDERER=${WEBKIT_DISABLE_DMABUF_RENDERER:-1}

if [ -n "${DISPLAY:-}" ]; then
  status=0
  "$launcher" "${args[@]}" || status=$?
  exit "$status"
fi

# ---- headless: an own Xvfb, the demo played through with xdotool ----------

shots=$run/screenshots
mkdir -p "$shots"
# -r: no auto-repeat, so a busy machine does not type a key twice.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -r 3>"$run/xvfb.display" 2>"$run/xvfb.log" &
pids+=($!)
wait_until 30 "Xvfb" has_line "$run/xvfb.display"
export DISPLAY=:$(head -n1 "$run/xvfb.display")
export NO_AT_BRIDGE=1
# A fresh client data folder, so the game is not installed yet; the launcher
# hands the record file on to the game it starts.
export XDG_DATA_HOME=$run/data XDG_CONFIG_HOME=$run/config XDG_CACHE_HOME=$run/cache
export DEMO_GAME_RECORD=$run/game-parameters.txt

"$launcher" "${args[@]}" >"$run/launcher.log" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")

find_window() { window=$(xdotool search --onlyvisible --pid "$launcher_pid" 2>/dev/null | head -n1) && [ -n "$window" ]; }
wait_until 60 "the launcher window" find_window
eval "$(xdotool getwindowgeometry --shell "$window")"
wx=$X wy=$Y

now=$run/now.png
grab() { import -window root "$now"; }
shot() { cp "$now" "$shots/$1.png"; echo "demo: $1"; }

# Where the demo page has what (window coordinates, see html/res/launcher.css).
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
# has COLOR X Y W H: the region of the last grab shows the colour (text in it).
has() {
  local f
  f=$(convert "$now" -crop "$4x$5+$((wx + $2))+$((wy + $3))" +repage -alpha off -fuzz 12% \
        -fill black +opaque "$1" -fill white -opaque "$1" -format '%[fx:mean]' info:)
  awk -v f="$f" 'BEGIN { exit !(f > 0.002) }'
}
gold='#e0b466' good='#7fd69a' bad='#ff8f80' fill='#2f9e68' bullet='#ece8f4'
news_shown() { grab && has "$gold" 39 281 120 142; }
login_done() { grab && { has "$good" 703 390 250 36 || has "$bad" 703 390 250 36; }; }
update_done() { grab && { has "$good" 24 466 400 22 || has "$bad" 24 466 400 22; }; }
# lit X Y W H: the region of the last grab is bright (the bar's fill, any
# shade of its gradient, and not the dark track).
lit() {
  local f
  f=$(convert "$now" -crop "$3x$4+$((wx + $1))+$((wy + $2))" +repage -colorspace gray -format '%[fx:mean]' info:)
  awk -v f="$f" 'BEGIN { exit !(f > 0.25) }'
}
# The bar has filled half way but has not reached its end (by then the page
# tells the speed and the time left).
downloading() { grab && lit 330 497 6 4 && ! lit 640 497 6 4; }
password_typed() { grab && has "$bullet" 712 195 60 20; }

wait_until 60 "the news" news_shown
shot 01-main

# Keys only after the first click: WebKit may take a click before the keys
# typed ahead of it, keys keep their order. Tab leads from the user name to
# the password and on to the Log in button, which space presses.
click 820 149
xdotool windowfocus --sync "$window"
xdotool type --delay 30 alice
xdotool key Tab
xdotool type --delay 30 demo-password
wait_until 30 "the password field" password_typed
shot 02-credentials

xdotool key Tab space
wait_until 60 "the login" login_done
shot 03-logged-in
has "$good" 703 390 250 36 || fail "the login failed: see $shots/03-logged-in.png"

click 720 488
downloading_shown=0
update_finished() {
  if [ "$downloading_shown" = 0 ] && downloading; then shot 04-downloading; downloading_shown=1; fi
  update_done
}
wait_until 120 "the update" update_finished
shot 05-installed
has "$good" 24 466 400 22 || fail "the update failed: see $shots/05-installed.png"

click 876 481
wait_until 60 "the game to start" test -s "$DEMO_GAME_RECORD"
launcher_ended() { ! alive "$launcher_pid"; }
wait_until 60 "the launcher to end" launcher_ended
find_game() { game=$(xdotool search --onlyvisible --name '^Zumra demo game$' 2>/dev/null | head -n1) && [ -n "$game" ]; }
wait_until 60 "the game window" find_game
game_pid=$(xdotool getwindowpid "$game")
pids+=("$game_pid")
game_drawn() { grab && has '#f6f5f4' 0 0 1280 800; }
wx=0 wy=0
wait_until 30 "the game window to be drawn" game_drawn
shot 06-game

echo "demo: the game was started with: $(paste -sd' ' "$DEMO_GAME_RECORD")"
[ "$(sed -n 2p "$DEMO_GAME_RECORD")" = alice ] || fail "the game did not get the user name alice"
echo "demo: screenshots in $shots"
