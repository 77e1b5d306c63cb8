#!/usr/bin/env bash
# The .deb as a rig's computer gets it: made by cpack from the build folder, unpacked into a
# scratch root with dpkg -x (nothing is installed on this machine), then every installed
# executable prints its usage without a display, and objectdepth measures a scene rendered by the
# installed scenegen, headless. Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FALLO: $*"
  exit 1
}

cd "$build"
cpack -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"
  fail "cpack -G DEB"
}
debs=("$scratch"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}

# Debian's runtime OpenCV libraries, and no development package.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in core imgproc calib3d videoio highgui imgcodecs; do
  grep -Eq "libopencv-$library[0-9.]+( |,|$)" <<<"$depends" || fail "no runtime libopencv-$library"
done
! grep -q -- '-dev' <<<"$depends" || fail "depends on a -dev package"

# The GStreamer plugins of the documented replays (multifilesrc, pngdec, videoconvert, appsink).
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
for plugins in base good; do
  grep -Eq "gstreamer1.0-plugins-$plugins( |,|$)" <<<"$recommends" ||
    fail "does not recommend gstreamer1.0-plugins-$plugins"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
bin="$root/usr/bin"
for name in clickdepth maskdepth ratebench tunebench objectdepth scenegen stereocalib colorpick \
  sgbmtune stereorecord stereoprobe; do
  [ -x "$bin/$name" ] || fail "$name is not in usr/bin"
done
# sampledemo is a demo that drives clickdepth with the tests' window driver: not in the package.
[ ! -e "$bin/sampledemo" ] || fail "sampledemo is in usr/bin"
[ -f "$root/usr/share/stereo-toolkit/Data/ParametrosStereo.xml" ] || fail "no sample Data/"
[ -f "$root/usr/share/doc/stereo-toolkit/README.md" ] || fail "no README in the docs"
zcat "$root/usr/share/doc/stereo-toolkit/changelog.gz" | head -1 | grep -q '^stereo-toolkit (' ||
  fail "no Debian changelog in the docs"
# The copyright file: the project's holder, that no licence is granted yet, the data's terms.
copyright="$root/usr/share/doc/stereo-toolkit/copyright"
[ -f "$copyright" ] || fail "no copyright file in the docs"
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in Debian's format"
grep -q '^Copyright: .* the stereo toolkit developers$' "$copyright" ||
  fail "the copyright file does not name the stereo toolkit developers"
grep -q 'No licence granted yet' "$copyright" || fail "the copyright file does not say no licence is granted"
for data in Adirondack Motorcycle Piano PianoL playground; do
  grep -q "^Files: .*tests/data/real/$data/\*\|^ *tests/data/real/$data/\*" "$copyright" ||
    fail "the copyright file gives no terms for tests/data/real/$data"
done
# A manual page for every installed executable, that man reads.
for program in "$bin"/*; do
  name=$(basename "$program")
  page="$root/usr/share/man/man1/$name.1.gz"
  [ -f "$page" ] || fail "no manual page for $name"
  zcat "$page" | grep -q "^\.TH ${name^^} \"1\"" || fail "$page is not a manual page of $name"
done

# Every installed executable, whether listed above or added later.
for program in "$bin"/*; do
  status=0
  usage=$(cd "$scratch" && env -u DISPLAY "$program" --help 2>"$scratch/err") || status=$?
  [ "$status" -eq 0 ] || fail "$(basename "$program") --help ended with $status"
  [ -n "$usage" ] || fail "$(basename "$program") --help printed nothing"
  [ ! -s "$scratch/err" ] || fail "$(basename "$program") --help wrote to stderr: $(cat "$scratch/err")"
done

# One measurement: the plate held at 1200 mm, found and measured by objectdepth without a window.
scene="$scratch/scene"
"$bin/scenegen" --out "$scene" --frames 2 --depth 1200 >"$scratch/scenegen.log" ||
  fail "scenegen: $(cat "$scratch/scenegen.log")"
status=0
output=$(cd "$scene/work" && env -u DISPLAY STEREO_CAMERA_0=../rec/left_%04d.png \
  STEREO_CAMERA_1=../rec/right_%04d.png "$bin/objectdepth" --no-window --frames 1) || status=$?
echo "$output"
[ "$status" -eq 0 ] || fail "objectdepth ended with $status"
truth=$(awk -F, '$1 == 0 && $2 == "object" { print $5 }' "$scene/truth.csv")
tail -n 1 <<<"$output" | awk -F, -v truth="$truth" '{
  if ($3 != 1) { print "FALLO: objectdepth found no object"; exit 1 }
  error = ($10 - truth) / truth
  if (error < -0.03 || error > 0.03) { printf "FALLO: Z %s mm, truth %s mm\n", $10, truth; exit 1 }
}'
echo "paquete correcto: $(basename "$deb")"
