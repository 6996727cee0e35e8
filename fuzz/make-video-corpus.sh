#!/bin/bash
# Seeds for fuzz_video: small files as cameras write them (each under 40 kB), made by the
# ffmpeg program into the folder given (default fuzz/corpus-video).
set -euo pipefail
out="${1:-$(dirname "$0")/corpus-video}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ff=(ffmpeg -v error -y)
pic=(-f lavfi -i "testsrc=size=64x48:rate=25:duration=0.4")
snd=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.4")
h264=(-c:v libx264 -preset ultrafast -g 5 -bf 2 -pix_fmt yuv420p)
"${ff[@]}" "${pic[@]}" "${snd[@]}" "${h264[@]}" -c:a aac -b:a 16k "$out/camera.mp4"
"${ff[@]}" "${pic[@]}" "${snd[@]}" "${h264[@]}" -c:a pcm_s16le "$out/camera.mov"
"${ff[@]}" "${pic[@]}" "${snd[@]}" -c:v mjpeg -q:v 20 -c:a pcm_s16le "$out/camera.avi"
"${ff[@]}" "${pic[@]}" "${snd[@]}" "${h264[@]}" -c:a aac -b:a 16k -f mpegts "$out/camera.ts"
"${ff[@]}" "${pic[@]}" "${snd[@]}" "${h264[@]}" -c:a aac -b:a 16k -movflags +frag_keyframe+empty_moov \
    "$out/fragmented.mp4"
# Two recordings joined, the first with stereo sound and the second mono.
"${ff[@]}" "${pic[@]}" "${snd[@]}" "${h264[@]}" -c:a aac -b:a 16k -ac 2 -f mpegts "$work/stereo.ts"
"${ff[@]}" "${pic[@]}" "${snd[@]}" "${h264[@]}" -c:a aac -b:a 16k -ac 1 -f mpegts "$work/mono.ts"
cat "$work/stereo.ts" "$work/mono.ts" >"$out/joined.ts"
ls -l "$out"
