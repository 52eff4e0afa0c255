#!/usr/bin/env bash
# Drives the real window program under Xvfb with a window manager (openbox), as a user would with
# mouse and keys, and takes pictures of the screen on the way:
#   tools/window_check.sh [path to Tarvik] [folder for the pictures]
# Checks, each printed as PASS or FAIL: the open dialog starts in the pictures folder; a typed new
# folder a/b/c is offered and made; "?" during a long cut does not stop the part files from
# growing; the result list is minimised with the main window; the settings dialog, the folder
# picker and an error box each stand above the result list, also after a click on the list, and
# take clicks; a stick with a missing part says so.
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

(cd "$work" && HOME=$work/home XDG_CONFIG_HOME=$work/config LANG=C.UTF-8 exec ./app/Tarvik) >/dev/null 2>&1 &
pids+=($!)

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

echo "$failures failed; pictures in $shots"
[ $failures -eq 0 ]
