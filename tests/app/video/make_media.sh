#!/usr/bin/env bash
# make_media.sh FOLDER: the test media of the video tests, made once with
# the system's ffmpeg (kept while this script is unchanged).
#   take8.mp4, take6.mp4  takes: testsrc2 480x270 at 60 fps, a sine tone
#   silent8.mp4           a take with silent sound
#   rec.mp4, rec.mkv      10 s recordings at 30 fps with sound (MP4, Matroska)
#   odd.mp4               a 10 s recording of 321x181 at 30 fps, no sound
#   track.m4a             a user track: a 220 Hz sine, 12 s
#   reel-ok.mp4           1080x1920, 60 frames at 60/1, 1 s of AAC
#   reel-30fps.mp4        the same frames at 30/1
#   reel-mute.mp4         reel-ok.mp4 without sound
set -euo pipefail
out="$1"
me="$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-16)"
if [ -f "$out/.made" ] && [ "$(cat "$out/.made")" = "$me" ]; then exit 0; fi
tmp="$out.tmp.$$"
rm -rf "$tmp"
mkdir -p "$tmp"
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
x264=(-c:v libx264 -preset ultrafast -crf 30 -pix_fmt yuv420p)
aac=(-c:a aac -b:a 96k -ar 48000 -ac 2)

take() {  # name seconds sound
  ff -f lavfi -i "testsrc2=size=480x270:rate=60:duration=$2" -f lavfi -i "$3" -t "$2" \
    "${x264[@]}" -g 30 "${aac[@]}" "$tmp/$1"
}
take take8.mp4 8 "sine=frequency=440:sample_rate=48000"
take take6.mp4 6 "sine=frequency=660:sample_rate=48000"
take silent8.mp4 8 "anullsrc=r=48000:cl=stereo"

ff -f lavfi -i "testsrc2=size=320x180:rate=30:duration=10" -f lavfi -i "sine=frequency=330" -t 10 \
  "${x264[@]}" "${aac[@]}" "$tmp/rec.mp4"
ff -f lavfi -i "testsrc2=size=320x180:rate=30:duration=10" -f lavfi -i "sine=frequency=330" -t 10 \
  "${x264[@]}" "${aac[@]}" "$tmp/rec.mkv"
ff -f lavfi -i "testsrc2=size=322x182:rate=30:duration=10" -vf format=yuv444p,crop=321:181:0:0 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv444p "$tmp/odd.mp4"
ff -f lavfi -i "sine=frequency=220:sample_rate=48000" -t 12 -af volume=2 "${aac[@]}" "$tmp/track.m4a"

reel() {  # name rate seconds sound...
  local name="$1" rate="$2" seconds="$3"
  shift 3
  ff -f lavfi -i "testsrc2=size=1080x1920:rate=$rate:duration=$seconds" "$@" "${x264[@]}" "$tmp/$name"
}
reel reel-ok.mp4 60 1 -f lavfi -t 1 -i "sine=frequency=440" "${aac[@]}"
reel reel-30fps.mp4 30 2 -f lavfi -t 1 -i "sine=frequency=440" "${aac[@]}"
reel reel-mute.mp4 60 1 -an

echo "$me" >"$tmp/.made"
rm -rf "$out"
mv "$tmp" "$out"
trap - EXIT
