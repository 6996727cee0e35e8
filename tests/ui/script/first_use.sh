#!/usr/bin/env bash
# A new user's first session, started the way the README starts the program: the built
# binary on an X server with none of the variables the other tests set, driven through
# its window with xdotool (menus, file dialogs, time line, stitching, the render dialog,
# the question at exit). The rendered second is checked with ffprobe.
# Usage: first_use.sh <program> <scratch folder>
# With ImageMagick's import at hand, screenshots of each step are left in <scratch>/shots.
set -euo pipefail
program=$1
work=$2

if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null || ! command -v ffmpeg >/dev/null ||
  ! command -v ffprobe >/dev/null; then
  echo "xvfb-run, xdotool, ffmpeg and ffprobe are needed"
  exit 77
fi

if [ "${1:-}" != "--inner" ] && [ -z "${FIRST_USE_INNER:-}" ]; then
  rm -rf "$work"
  mkdir -p "$work/videos" "$work/home" "$work/shots" "$work/tmp"
  # Two cameras of a rig, each with its own sound, three seconds at 25 frames per second:
  # two views of one scene that overlap by half, so that stitching finds them.
  for i in 0 1; do
    ffmpeg -v error -y -f lavfi -i "mandelbrot=s=480x240:r=25" -f lavfi -i "sine=frequency=$((440 + 110 * i)):d=3" \
      -filter_complex "[0:v]crop=320:240:$((160 * i)):0,format=yuv420p[v]" -map "[v]" -map 1:a -t 3 \
      -c:v libx264 -c:a aac -shortest "$work/videos/cam$i.mp4"
  done
  # A fresh user: an empty home and nothing of the test environment.
  # (a sanitized build keeps its sanitizer options)
  # Its own temporary folder: with no XDG_RUNTIME_DIR the program keeps its single-instance
  # lock there, and another copy of this test running on the machine would hold it.
  exec env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp" LANG=C.UTF-8 FIRST_USE_INNER=1 \
    ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
    xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$program" "$work"
fi

log="$work/program.log"
"$program" >"$log" 2>&1 &
pid=$!
fail() {
  echo "FAILED: $*"
  shot failed
  kill "$pid" 2>/dev/null || true
  cat "$log"
  exit 1
}
alive() { kill -0 "$pid" 2>/dev/null || fail "the program ended while $1"; }
shot() {
  if command -v import >/dev/null; then import -window root "$work/shots/$1.png" 2>/dev/null || true; fi
}
# The newest visible window whose title matches, within $2 seconds (60 by default).
window() {
  local w=""
  for _ in $(seq 1 $((${2:-60} * 10))); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# Waits up to $2 seconds until the command $1 succeeds, while the program runs.
until_true() {
  for _ in $(seq 1 $(($2 * 10))); do
    eval "$1" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
click() { xdotool mousemove --window "$main" "$1" "$2" click 1; }

main=$(window "^Quillis Video 64bits") || fail "no main window"
sleep 1
alive "starting"
# The places below are those of the window at its first size (1234 x 594), without a
# window manager's frame: the time line row, the stitch and render buttons, the panoramas.
read -r w h < <(xdotool getwindowgeometry --shell "$main" | awk -F= '/WIDTH|HEIGHT/{printf "%s ", $2}'; echo)
[ "$w" -eq 1234 ] && [ "$h" -eq 594 ] || fail "the window opened at ${w} x ${h}, not 1234 x 594"
line=345

# File > Import videos, then the two files typed into the dialog.
click 20 10
sleep 0.5
xdotool key Down Down Return
dialog=$(window "^Open video files") || fail "no import dialog"
xdotool windowfocus --sync "$dialog"
xdotool type --delay 10 "$work/videos/"
xdotool key Return
# A busy dialog may still be listing the folder and drop what is typed: type the names
# again until it takes them and closes.
for _ in 1 2 3 4 5; do
  sleep 1
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  xdotool key ctrl+a
  xdotool type --delay 10 '"cam0.mp4" "cam1.mp4"'
  xdotool key Return
  until_true '! xdotool search --onlyvisible --name "^Open video files" >/dev/null 2>&1' 5 && break
done
xdotool search --onlyvisible --name "^Open video files" >/dev/null 2>&1 && fail "the import dialog did not take the files"
# The players report the videos' length a moment later; the time line needs it.
sleep 5
alive "importing"
shot 1_imported

# Play for a moment (the button beside the time), pause, then seek by a click on the track.
click 145 $line
sleep 2
alive "playing"
shot 2_playing
click 145 $line
sleep 0.5
click 700 $line
sleep 1
alive "seeking"
# The time typed into the time field: one second in.
click 60 $line
xdotool key ctrl+a
xdotool type --delay 20 "00:00:01,000"
xdotool key Return
sleep 1
# The Out flag there: the range is the first second.
click $((w - 129)) $line
sleep 0.5
alive "marking the range"
shot 3_range

# "Stitch as ..." from the stitch button's menu, with the cameras' lens: rectilinear, 38.6 mm.
click 294 266
sleep 0.5
xdotool key Down Down Down Return
lens=$(window "^Lens properties") || fail "no lens dialog"
xdotool windowfocus --sync "$lens"
xdotool key ctrl+a
xdotool type --delay 20 "38.6"
xdotool key Tab Home Return
# The panorama is made of the frames at the current time (frame 25) and saved beside the
# videos; it is complete once it ends with its thumbnail.
pano="$work/videos/000025-cam0.pano"
until_true 'grep -q "</Thumbnail>" "$pano" 2>/dev/null' 600 ||
  fail "no reference panorama at one second: $(ls "$work/videos")"
sleep 2
alive "stitching"
shot 4_stitched

# Select it (its thumbnail, there once the window has loaded it), then Render with the
# dialog's OK.
render=""
for _ in $(seq 1 60); do
  click 120 450
  sleep 0.5
  click 672 266
  render=$(window "^Render$" 5) && break
  alive "selecting the panorama"
done
[ -n "$render" ] || fail "no render dialog"
xdotool windowfocus --sync "$render"
shot 5_render_dialog
xdotool key Return
# The output appears whole when the render has finished.
output="$pano.mp4"
until_true '[ -f "$output" ]' 900 || fail "no rendered video"
sleep 1
alive "rendering"
shot 6_rendered
streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$output" | sort | tr '\n' ' ')
[ "$streams" = "audio video " ] || fail "the rendered video has the streams: $streams"
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$output")
awk -v s="$seconds" 'BEGIN { exit !(s >= 0.9 && s <= 1.2) }' || fail "the rendered video lasts $seconds s, not 1 s"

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

until_true '! kill -0 "$pid" 2>/dev/null' 60 || true
kill -0 "$pid" 2>/dev/null && fail "the program did not end"
code=0
wait "$pid" || code=$?
[ "$code" -eq 0 ] || fail "exit code $code"
for part in cam0.mp4 cam1.mp4 000025-cam0.pano; do
  grep -q "$part" "$work/first.qvid" || fail "the project was not saved whole: no $part"
done
echo "first use passed"
