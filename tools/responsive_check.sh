#!/usr/bin/env bash
# Measures, under Xvfb with openbox, how the real window answers while it works:
#   tools/responsive_check.sh [path to Tarvik] [folder for the pictures]
# A 40000x26000 JPEG (about 1 gigapixel) is made, opened from the command line, and the window is
# probed every 30 ms while it opens (Tab pressed, the focus seen moving on screen): the longest
# wait is the longest time it could not repaint or take a click. Then the
# memory it holds, and a cut of the picture stopped with Esc: how long the work goes on after
# Esc, and that no file of the cut is left. A second start with a file is timed too.
# Needs: Xvfb openbox xdotool imagemagick g++ libjpeg and libX11 headers.
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$here/build/src/app/Tarvik}
shots=${2:-/tmp/tarvik-responsive-shots}
size=${GIGA_SIZE:-40000x26000}
for tool in Xvfb openbox xdotool g++; do
  command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 2; }
done
[ -x "$program" ] || { echo "no program at $program (build it first)"; exit 2; }

work=$(mktemp -d /tmp/tarvik-responsive.XXXXXX)
mkdir -p "$shots" "$work/app" "$work/home/Pictures" "$work/bin"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
shot() { /usr/bin/import -window root "$shots/$1.png"; echo "     picture $shots/$1.png"; }

# A JPEG of any size, written a row at a time.
cat > "$work/bin/bigjpeg.cpp" <<'CPP'
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <jpeglib.h>
int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
  FILE* out = std::fopen(argv[3], "wb");
  if (!out) return 1;
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 75, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
  while (c.next_scanline < c.image_height) {
    const long y = c.next_scanline;
    for (long x = 0; x < width; ++x) {
      row[3 * x] = static_cast<unsigned char>(x * 255 / width);
      row[3 * x + 1] = static_cast<unsigned char>(y * 255 / height);
      row[3 * x + 2] = static_cast<unsigned char>(((x / 997 + y / 997) % 2) * 120 + (x * y) % 61);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(out) == 0 ? 0 : 1;
}
CPP
# Presses Tab and times how long the window takes to show the focus moved.
cat > "$work/bin/xprobe.cpp" <<'CPP'
// Presses Tab in a window and waits each time for the focus to be seen moving between the
// row and column boxes: the longest wait is the longest time the window's event loop
// could not answer. Prints the longest wait in ms and the number of probes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
static unsigned long Sum(Display* d, Window w, int x, int y, int width, int height) {
  XImage* image = XGetImage(d, w, x, y, width, height, AllPlanes, ZPixmap);
  if (!image) return 0;
  unsigned long sum = 0;
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) sum = sum * 31 + XGetPixel(image, i, j);
  XDestroyImage(image);
  return sum;
}
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const Window w = std::strtoul(argv[1], nullptr, 0);
  const double seconds = std::atof(argv[2]);
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  double longest = 0;
  int count = 0;
  unsigned long last = Sum(d, w, 140, 40, 200, 30);
  while (Clock::now() < end) {
    const auto sent = Clock::now();
    if (std::system("xdotool key Tab") != 0) return 1;
    unsigned long now = last;
    while (now == last && Clock::now() - sent < std::chrono::seconds(20)) {
      struct timespec pause {0, 2 * 1000 * 1000};
      nanosleep(&pause, nullptr);
      now = Sum(d, w, 140, 40, 200, 30);
    }
    last = now;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    if (ms > longest) longest = ms;
    ++count;
    struct timespec pause {0, 30 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  std::printf("%.0f %d\n", longest, count);
  return 0;
}
CPP
g++ -O2 -o "$work/bin/bigjpeg" "$work/bin/bigjpeg.cpp" -ljpeg || exit 2
g++ -O2 -o "$work/bin/xprobe" "$work/bin/xprobe.cpp" -lX11 || exit 2

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

pictures=$work/home/Pictures
"$work/bin/bigjpeg" "${size%x*}" "${size#*x}" "$pictures/giga.jpg" || exit 2
/usr/bin/convert -size 600x400 gradient:red-blue "$pictures/small.jpg"
cp "$program" "$work/app/Tarvik"
printf '[LOG]\r\nYesLOG_for_Stick=1\r\n[STICK]\r\nDelay=0\r\n' > "$work/app/Tarvik.ini"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run LANG=C.UTF-8
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# The visible window of that exact title, waiting for it to come up.
window_of() {
  for _ in $(seq 100); do
    local id
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
}

start=$(date +%s.%N)
(cd "$work" && exec ./app/Tarvik "$pictures/giga.jpg") >"$work/out.log" 2>&1 &
app=$!
pids+=($app)
main=$(window_of "Нарезка и склейка графических файлов")
[ -n "$main" ] || { fail "the main window came up"; exit 1; }
shown=$(echo "$(date +%s.%N) - $start" | bc)
xdotool windowactivate --sync "$main"
read -r longest count < <("$work/bin/xprobe" "$main" 14)
echo "     window shown after ${shown}s; while opening: longest answer ${longest} ms of $count probes"
[ "$longest" -le 500 ] && pass "the window answers within 0.5 s while the 1 GP JPEG opens" ||
  fail "the window answers within 0.5 s while the 1 GP JPEG opens ($longest ms)"
rss=$(awk '/VmRSS/ {print int($2/1024)}' /proc/$app/status)
hwm=$(awk '/VmHWM/ {print int($2/1024)}' /proc/$app/status)
echo "     memory held ${rss} MB, at most ${hwm} MB"
[ "$rss" -le 300 ] && pass "at most 300 MB held after the open" || fail "at most 300 MB held after the open ($rss MB)"
shot opened

# A second start with a file hands it over and ends at once.
second_start=$(date +%s.%N)
(cd "$work" && timeout 10 ./app/Tarvik "$pictures/small.jpg") >"$work/second.log" 2>&1
second_rc=$?
second=$(echo "$(date +%s.%N) - $second_start" | bc)
echo "     second start ended with $second_rc after ${second}s"
sleep 1
shot second-start
xdotool search --onlyvisible --name "." 2>/dev/null | while read -r w; do
  name=$(xdotool getwindowname "$w" 2>/dev/null)
  [ -n "$name" ] && [ "$name" != "Нарезка и склейка графических файлов" ] && xdotool windowactivate --sync "$w" key Return 2>/dev/null
done
sleep 0.5

# Open the big one again (the second start may have replaced it), then cut it and stop.
kill "$app"; wait "$app" 2>/dev/null
(cd "$work" && exec ./app/Tarvik "$pictures/giga.jpg") >"$work/out.log" 2>&1 &
app=$!
pids+=($app)
main=$(window_of "Нарезка и склейка графических файлов")
sleep 12
before=$(ls -A "$pictures" | sort)
xdotool windowactivate --sync "$main"
# 10 x 10 parts (typed into the row and column boxes), the cut button, then the folder dialog's
# default answer (the picture's own folder); Esc a second later.
for box_x in 164 336; do
  xdotool mousemove --window "$main" "$box_x" 63 click --repeat 3 1
  xdotool type 10
done
xdotool mousemove --window "$main" 60 63 click 1
sleep 1.5
shot folder-dialog
xdotool key Return
sleep 1
shot cut-running
ticks() { awk '{print $14 + $15}' /proc/$app/stat; }
xdotool windowactivate --sync "$main" 2>/dev/null
xdotool key --window "$main" Escape
esc=$(date +%s.%N)
last=$(ticks)
idle_since=$esc
for _ in $(seq 50); do
  sleep 0.1
  now=$(ticks)
  if [ "$now" -gt "$((last + 2))" ]; then idle_since=$(date +%s.%N); fi
  last=$now
done
stopped_after=$(echo "$idle_since - $esc" | bc)
echo "     the work went on ${stopped_after}s after Esc"
(( $(echo "$stopped_after <= 1.0" | bc) )) && pass "Esc stops the 1 GP cut within 1 s" ||
  fail "Esc stops the 1 GP cut within 1 s (${stopped_after}s)"
after=$(ls -A "$pictures" | sort)
[ "$before" = "$after" ] && pass "the stopped cut left no file" || fail "the stopped cut left files: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')"
shot cut-stopped
echo "$failures failure(s)"
exit $((failures > 0))
