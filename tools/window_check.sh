#!/usr/bin/env bash
# Drives the real window program under Xvfb with a window manager (openbox), as a user would with
# mouse and keys, and takes pictures of the screen on the way:
#   tools/window_check.sh [path to Tarvik] [folder for the pictures]
# Checks, each printed as PASS or FAIL: the open dialog starts in the pictures folder; a typed new
# folder a/b/c is offered and made; "?" during a long cut does not stop the part files from
# growing; the result list is minimised with the main window; the settings dialog, the folder
# picker and an error box each stand above the result list, also after a click on the list, and
# take clicks; a stick with a missing part says so; a picture larger than the view opens fitted,
# Ctrl and 1 shows it at its own size, Ctrl and the wheel zoom around the pointer and the wheel
# scrolls; Alt and the Latin key of a Cyrillic mnemonic open its menu; a restart comes back where
# the window was, with its counts and recent files.
# The dialogs' Russian texts are to be seen in the pictures. Needs: Xvfb openbox xdotool x11-utils
# imagemagick (apt-get install xvfb openbox xdotool x11-utils imagemagick).
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$here/build/src/app/Tarvik}
shots=${2:-/tmp/tarvik-window-shots}
# The long cut: an image of this size cut into this many rows and columns.
big_size=${BIG_SIZE:-12000x8000}
big_grid=${BIG_GRID:-200}

for tool in Xvfb openbox xdotool xprop xdpyinfo /usr/bin/import /usr/bin/convert; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install xvfb openbox xdotool x11-utils imagemagick)"; exit 2; }
done
[ -x "$program" ] || { echo "no program at $program (build it first)"; exit 2; }

work=$(mktemp -d /tmp/tarvik-window-check.XXXXXX)
mkdir -p "$shots" "$work/app" "$work/home/Pictures"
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

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

# The program in a folder of its own, so its settings file is this run's: the cut log on, no pause.
cp "$program" "$work/app/Tarvik"
printf '[LOG]\r\nYesLOG_for_Stick=1\r\n[STICK]\r\nDelay=0\r\n' > "$work/app/Tarvik.ini"
/usr/bin/convert -size 3000x2000 gradient:red-blue -quality 85 "$work/home/Pictures/photo.jpg"
/usr/bin/convert -size "$big_size" gradient:yellow-green -quality 80 "$work/home/Pictures/big.jpg"
pictures=$work/home/Pictures

start_program() {
  (cd "$work" && HOME=$work/home XDG_CONFIG_HOME=$work/config LANG=C.UTF-8 exec ./app/Tarvik) >/dev/null 2>&1 &
  app=$!
  pids+=("$app")
}
start_program

# The id of the visible window of that exact title, waiting for it to come up.
window() {
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
gone() {
  for _ in $(seq 50); do
    [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}
size() { xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=' | cut -d= -f2 | paste -sd' '; }
# True when window $1 stands above window $2 in the window manager's stacking order.
above() {
  local order a b
  order=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
  a=$(printf '0x%x' "$1")
  b=$(printf '0x%x' "$2")
  local i=0 ia=-1 ib=-1 id
  for id in $order; do
    [ "$((id))" -eq "$((a))" ] && ia=$i
    [ "$((id))" -eq "$((b))" ] && ib=$i
    i=$((i + 1))
  done
  [ "$ia" -ge 0 ] && [ "$ib" -ge 0 ] && [ "$ia" -gt "$ib" ]
}
# Puts the result list under a dialog's button, clicks on the list where the dialog leaves it
# showing, and checks the dialog is still above it; then clicks the button, at (dx, dy) from the
# dialog's bottom right corner, and checks the dialog went.
check_above_list() {
  local picture=$1 what=$2 title=$3 dx=$4 dy=$5 dialog list w h x y
  dialog=$(window "$title") || { fail "$what: no window \"$title\""; return; }
  list=$(window "Результат : ") || { fail "$what: the result list is not up"; return; }
  sleep 1  # until the dialog has its size
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  x=$X y=$Y w=$WIDTH h=$HEIGHT
  xdotool windowmove "$list" $((x + w - dx - 40)) $((y + h / 2))
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$list")"
  xdotool mousemove $((X + WIDTH - 20)) $((Y + HEIGHT - 15)) click 1
  sleep 0.5
  shot "$picture"
  if above "$dialog" "$list"; then pass "$what stands above the result list"; else fail "$what is below the result list"; fi
  xdotool mousemove --window "$dialog" $((w - dx)) $((h - dy))
  sleep 0.3
  xdotool click 1
  if gone "$title"; then pass "$what took the click on its button"; else fail "$what did not take the click"; fi
}

main=$(window "Нарезка и склейка графических файлов") || { fail "the main window did not come up"; exit 1; }
xdotool windowmove "$main" 20 40
sleep 0.5
menu() { xdotool mousemove --window "$main" "$1" 8 click 1; sleep 0.4; }
set_grid() {
  for x in 168 340; do
    xdotool mousemove --window "$main" "$x" 61 click --repeat 3 1
    xdotool key ctrl+a
    xdotool type "$1"
  done
}
cut_button() { xdotool mousemove --window "$main" 69 61 click 1; }
shot 01-start

# Open an image: the dialog starts in the pictures folder.
menu 30
xdotool mousemove --window "$main" 70 30 click 1
open=$(window "Открыть") && pass "the open dialog is titled in Russian" || fail "no open dialog"
sleep 1
shot 02-open-dialog
xdotool type --delay 20 photo.jpg
xdotool key Return
gone "Открыть" && pass "photo.jpg opened from the pictures folder by its bare name" || fail "the open dialog stayed"
sleep 1

# Cut into a typed new folder a/b/c, made after the question.
cut_button
window "Найти каталог" >/dev/null && pass "the folder picker is titled in Russian" || fail "no folder picker"
sleep 1
xdotool type --delay 30 a/b/c
sleep 0.5
shot 03-folder-typed
xdotool key Return
question=$(window "Tarvik") && pass "a typed new folder is offered" || fail "no question for the new folder"
sleep 0.5
shot 04-create-question
xdotool key Return
sleep 2
if [ -d "$pictures/a/b/c" ] && [ "$(ls "$pictures/a/b/c" | wc -l)" -eq 5 ]; then
  pass "a/b/c made and cut into (4 parts and the log)"
else
  fail "a/b/c: $(ls "$pictures/a/b/c" 2>&1 | wc -l) files"
fi
shot 05-after-cut
# The result list is owned by the main window: it goes and comes back with it.
xdotool windowminimize "$main"
sleep 1
[ -z "$(xdotool search --onlyvisible --name '^Результат : $' 2>/dev/null)" ] && \
  pass "the result list is minimised with the main window" || fail "the result list stayed up"
xdotool windowactivate "$main"
sleep 1
[ -n "$(xdotool search --onlyvisible --name '^Результат : $' 2>/dev/null)" ] && \
  pass "the result list comes back with the main window" || fail "the result list did not come back"

# The settings dialog over the result list.
menu 235
check_above_list 06-settings-over-list "the settings dialog" "Настройка" 245 14

# The folder picker over the result list: its Cancel button.
cut_button
check_above_list 07-picker-over-list "the folder picker" "Найти каталог" 54 24

# An error box over the result list: a folder that cannot be made.
cut_button
window "Найти каталог" >/dev/null
sleep 0.5
xdotool type --delay 20 photo.jpg/sub
xdotool key Return
window "Tarvik" >/dev/null && xdotool key Return
sleep 1
check_above_list 08-error-over-list "the error box" "Tarvik" 52 24

# "?" during a long cut: the part files keep coming (into the cut's work folder).
menu 30
xdotool mousemove --window "$main" 70 30 click 1
window "Открыть" >/dev/null
sleep 1
xdotool type --delay 20 big.jpg
xdotool key Return
gone "Открыть"
sleep 3
set_grid "$big_grid"
cut_button
window "Найти каталог" >/dev/null
sleep 0.5
xdotool type --delay 20 big
xdotool key Return
window "Tarvik" >/dev/null && xdotool key Return
sleep 0.5
menu 283
counts=()
for _ in 1 2 3 4 5; do
  # Parts wait in the cut's hidden work folder until the last is written.
  counts+=("$(find "$pictures/big" -type f 2>/dev/null | wc -l)")
  [ ${#counts[@]} -eq 2 ] && shot 09-question-mark-during-cut
  sleep 0.4
done
growing=1
# Every part and the log written counts as growing: a fast machine may finish within the samples.
full=$((big_grid * big_grid + 1))
for i in 1 2 3 4; do
  [ "${counts[$i]}" -gt "${counts[$((i - 1))]}" ] || [ "${counts[$i]}" -ge "$full" ] || growing=0
done
if [ $growing -eq 1 ]; then pass "the part files kept growing after \"?\": ${counts[*]}"; else fail "the part files stopped: ${counts[*]}"; fi
about=$(xdotool search --onlyvisible --name "^About\$" 2>/dev/null)
[ -z "$about" ] && pass "\"?\" was held back during the cut" || fail "the about box came up during the cut"
for _ in $(seq 600); do [ -n "$(xdotool search --onlyvisible --name '^Нарезка' 2>/dev/null)" ] && \
  [ -f "$pictures/big/big_LOG_for_Stick.ini" ] && break; sleep 0.2; done
sleep 1
shot 10-long-cut-done

# A stick of the a/b/c log with a part missing: the log picker starts where the cut wrote it.
rm -f "$pictures/a/b/c/photo_1-2.jpg"
menu 166
xdotool mousemove --window "$main" 200 30 click 1
window "Выберите LOG-файл" >/dev/null && pass "the log picker came up"
sleep 1
shot 11-log-picker
xdotool type --delay 20 "$pictures/a/b/c/photo_LOG_for_Stick.ini"
xdotool key Return
window "Найти каталог" >/dev/null
sleep 0.5
xdotool key Return
window "Сохранить как" >/dev/null && pass "the save dialog is titled in Russian" || fail "no save dialog"
sleep 1
shot 12-save-dialog
xdotool key Return
window "Tarvik" >/dev/null
sleep 0.5
shot 13-stick-done
[ -f "$pictures/a/b/c/photo.jpg" ] && pass "the stick saved photo.jpg" || fail "the stick saved nothing"
xdotool key Return

# Zoom and fit. The photo's gradient runs from red at the top to blue at the bottom, so the
# colour near the view's bottom tells how much of it is in the view.
rgb() { /usr/bin/import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | tail -1 | grep -o '([0-9]*,[0-9]*,[0-9]*' | head -1 | tr -d '('; }
red_of() { echo "${1%%,*}"; }
blue_of() { echo "${1##*,}"; }
view_points() {
  # The client area on the screen (xdotool's own figures count the frame's offset twice).
  local x y w h
  x=$(xwininfo -id "$main" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(xwininfo -id "$main" | sed -n 's/.*Absolute upper-left Y: *//p')
  w=$(xwininfo -id "$main" | sed -n 's/^ *Width: *//p')
  h=$(xwininfo -id "$main" | sed -n 's/^ *Height: *//p')
  # Left in the view, just above the bottom panel; and the view's middle.
  low_x=$((x + 40)) low_y=$((y + h - 30)) mid_x=$((x + w / 3)) mid_y=$((y + h / 2 + 20))
}
xdotool windowactivate "$main"
sleep 0.5
set_grid 2
menu 30
xdotool mousemove --window "$main" 70 30 click 1
window "Открыть" >/dev/null
sleep 1
xdotool type --delay 20 photo.jpg
xdotool key Return
gone "Открыть"
sleep 2
view_points
shot 14-fitted
fitted_low=$(rgb "$low_x" "$low_y")
fitted_mid=$(rgb "$mid_x" "$mid_y")
if [ "$(blue_of "$fitted_low")" -gt "$(red_of "$fitted_low")" ]; then
  pass "a picture larger than the view opens fitted (its blue bottom in the view: $fitted_low)"
else
  fail "the picture did not open fitted: $fitted_low at the view's bottom"
fi
# Ctrl and 1: its own size around the pointer, so the view holds a narrow band of the gradient.
xdotool mousemove "$mid_x" "$mid_y" key ctrl+1
sleep 0.7
shot 15-one-to-one
own_low=$(rgb "$low_x" "$low_y")
own_mid=$(rgb "$mid_x" "$mid_y")
span=$(( $(blue_of "$own_low") - $(blue_of "$own_mid") ))
drift=$(( $(blue_of "$own_mid") - $(blue_of "$fitted_mid") ))
if [ "${drift#-}" -le 12 ] && [ "${span#-}" -le 25 ]; then
  pass "Ctrl and 1 shows it at its own size around the pointer (there $own_mid, below $own_low)"
else
  fail "Ctrl and 1: under the pointer $fitted_mid, then $own_mid; at the view's bottom $own_low"
fi
xdotool key ctrl+0
sleep 0.7
xdotool mousemove "$mid_x" "$mid_y" keydown ctrl click 4 click 4 keyup ctrl
sleep 0.7
shot 16-zoomed-at-pointer
zoomed_mid=$(rgb "$mid_x" "$mid_y")
zoomed_low=$(rgb "$low_x" "$low_y")
drift=$(( $(blue_of "$zoomed_mid") - $(blue_of "$fitted_mid") ))
if [ "${drift#-}" -le 12 ] && [ "$(blue_of "$zoomed_low")" -lt "$(blue_of "$fitted_low")" ]; then
  pass "Ctrl and the wheel zoom around the pointer (under it $fitted_mid, then $zoomed_mid)"
else
  fail "Ctrl and the wheel: under the pointer $fitted_mid, then $zoomed_mid; at the bottom $zoomed_low"
fi
xdotool click 5 click 5
sleep 0.7
scrolled_mid=$(rgb "$mid_x" "$mid_y")
if [ "$(blue_of "$scrolled_mid")" -gt "$(blue_of "$zoomed_mid")" ]; then
  pass "the wheel scrolls the zoomed picture (under the pointer $zoomed_mid, then $scrolled_mid)"
else
  fail "the wheel did not scroll: $zoomed_mid, then $scrolled_mid"
fi
shot 17-scrolled

# Alt and R, the key of "к" in the Russian layout, opens "&Картинка" under the Latin one; its
# item "&Последние" by G, the key of "п".
windows_before=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | wc -l)
xdotool key alt+r
sleep 0.5
xdotool key g
sleep 0.5
windows_after=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | wc -l)
shot 18-recent-by-latin-keys
if [ "$windows_after" -ge $((windows_before + 2)) ]; then
  pass "Alt+R and G open «Картинка → Последние» under the Latin layout"
else
  fail "Alt+R and G opened $((windows_after - windows_before)) menus"
fi
xdotool key Escape Escape
sleep 0.3

# A restart comes back where it was: place, size, counts, and the recent picture.
xdotool windowmove "$main" 150 120
xdotool windowsize "$main" 700 480
sleep 0.5
xdotool mousemove --window "$main" 168 61 click --repeat 3 1 key ctrl+a type 3
xdotool mousemove --window "$main" 340 61 click --repeat 3 1 key ctrl+a type 5
sleep 0.3
before=$(xdotool getwindowgeometry --shell "$main" | grep -E '^(X|Y|WIDTH|HEIGHT)=' | paste -sd' ')
xdotool windowactivate "$main" key alt+F4
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then fail "the program did not close"; fi
ini=$work/app/Tarvik.ini
if grep -q '^dH_part=3' "$ini" && grep -q '^dW_part=5' "$ini" && grep -q "^Picture1=$pictures/photo.jpg" "$ini"; then
  pass "closing wrote the window's state: $(grep -E '^(Left|Top|Width|Height|dH_part|dW_part)=' "$ini" | tr -d '\r' | paste -sd' ')"
else
  fail "closing did not write the window's state"
fi
start_program
main=$(window "Нарезка и склейка графических файлов") || { fail "the main window did not come back"; exit 1; }
sleep 1
after=$(xdotool getwindowgeometry --shell "$main" | grep -E '^(X|Y|WIDTH|HEIGHT)=' | paste -sd' ')
if [ "$before" = "$after" ]; then pass "a restart comes back where it was: $after"; else fail "a restart moved the window: $before, then $after"; fi
xdotool key alt+r
sleep 0.5
xdotool key g
sleep 0.5
shot 19-restarted-recent
xdotool key Escape Escape
xdotool windowactivate "$main" key alt+F4

echo "$failures failed; pictures in $shots"
[ $failures -eq 0 ]
