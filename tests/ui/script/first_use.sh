#!/usr/bin/env bash
# A new user's first session, started the way the README starts the program: the built
# binary on an X server with none of the variables the other tests set, driven through
# its window with xdotool (menus, file dialogs, time line, the question at exit).
# Usage: first_use.sh <program> <scratch folder>
set -euo pipefail
program=$1
work=$2

if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null || ! command -v ffmpeg >/dev/null; then
  echo "xvfb-run, xdotool and ffmpeg are needed"
  exit 77
fi

if [ "${1:-}" != "--inner" ] && [ -z "${FIRST_USE_INNER:-}" ]; then
  rm -rf "$work"
  mkdir -p "$work/videos" "$work/home"
  # Two cameras of a rig with one sound, three seconds at 25 frames per second.
  for i in 0 1; do
    ffmpeg -v error -y -f lavfi -i "testsrc=s=320x240:r=25:d=3" -f lavfi -i "sine=frequency=$((440 + 110 * i)):d=3" \
      -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/videos/cam$i.mp4"
  done
  # A fresh user: an empty home and nothing of the test environment.
  # (a sanitized build keeps its sanitizer options)
  exec env -i PATH="$PATH" HOME="$work/home" LANG=C.UTF-8 FIRST_USE_INNER=1 \
    ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
    xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$program" "$work"
fi

log="$work/program.log"
"$program" >"$log" 2>&1 &
pid=$!
fail() {
  echo "FAILED: $*"
  kill "$pid" 2>/dev/null || true
  cat "$log"
  exit 1
}
alive() { kill -0 "$pid" 2>/dev/null || fail "the program ended while $1"; }
# The newest visible window whose title matches, within 30 s.
window() {
  local w=""
  for _ in $(seq 1 300); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

main=$(window "^Quillis Video 64bits") || fail "no main window"
sleep 1
alive "starting"

# File > Import videos, then the two files typed into the dialog.
xdotool mousemove --window "$main" 20 10 click 1
sleep 0.5
xdotool key Down Down Return
dialog=$(window "^Open video files") || fail "no import dialog"
xdotool windowfocus --sync "$dialog"
xdotool type --delay 10 "$work/videos/"
xdotool key Return
sleep 0.5
xdotool type --delay 10 '"cam0.mp4" "cam1.mp4"'
xdotool key Return
sleep 3
alive "importing"

# Play for a moment (the button beside the time), pause, then seek by a click on the track.
read -r x y w h < <(xdotool getwindowgeometry --shell "$main" | awk -F= '/X=|Y=|WIDTH|HEIGHT/{printf "%s ", $2}'; echo)
line=$((h * 317 / 594))
xdotool mousemove --window "$main" 154 "$line" click 1
sleep 2
alive "playing"
xdotool mousemove --window "$main" 154 "$line" click 1
sleep 0.5
xdotool mousemove --window "$main" $((w * 700 / 1234)) "$line" click 1
sleep 1
alive "seeking"

# Quit: the window asks about the unsaved project; Save, and name the project file.
xdotool windowfocus --sync "$main"
xdotool key ctrl+q
question=$(window "^Unsaved changes") || fail "no question about the unsaved project"
xdotool windowfocus --sync "$question"
xdotool key Return
save=$(window "^Save project file") || fail "no save dialog"
xdotool windowfocus --sync "$save"
xdotool type --delay 10 "$work/first.qvid"
xdotool key Return

for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end"
code=0
wait "$pid" || code=$?
[ "$code" -eq 0 ] || fail "exit code $code"
grep -q "cam0.mp4" "$work/first.qvid" || fail "the project was not saved"
grep -q "cam1.mp4" "$work/first.qvid" || fail "the project was not saved whole"
echo "first use passed"
