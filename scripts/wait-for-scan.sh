#!/usr/bin/env bash
# Waits while the service's scanner really runs, then says what it sees: the
# scan finished or was aborted (nothing to say), is paused (with the faces
# that wait and the last message of the scanner; a pause a failure made is
# tried again by the service itself, a user's waits for the user), or the
# service has gone.
#
# Usage: scripts/wait-for-scan.sh FOLDER PORT [fresh]
#   FOLDER  the per-user folder (fontslog, fontadder.ev)
#   PORT    the service's local HTTP port
#   fresh   1 when the service was just started on a fresh library: its
#           first scan is given a moment to begin
set -euo pipefail
folder="$1"
port="$2"
fresh="${3:-0}"
log="$folder/fontslog"

# The scanner's last event in the log: 1 started, 5 resumed (running);
# 2 finished, 3 aborted, 4 paused.
last_scan_event() {
    [ -e "$log" ] || return 0
    awk -F '\\|\\|\\|\\|' '$2 >= 1 && $2 <= 5 { last = $2 } END { print last }' "$log"
}
# Whether the last pause was made by a failure: its entry carries a text
# (the scanner's tries), a user's pause has none.
last_pause_is_failure() {
    [ -e "$log" ] || return 1
    awk -F '\\|\\|\\|\\|' '$2 >= 1 && $2 <= 5 { text = $3 } END { exit text == "" }' "$log"
}
# The text of the last message (type 12) since the last scan started.
last_message() {
    [ -e "$log" ] || return 0
    awk -F '\\|\\|\\|\\|' '$2 == 1 { text = "" } $2 == 12 { text = $3 } END { print text }' "$log"
}
service_answers() {
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

if [ "$fresh" = 1 ]; then
    for _ in $(seq 100); do
        [ -n "$(last_scan_event)" ] && break
        sleep 0.1
    done
fi
while :; do
    case "$(last_scan_event)" in
    1|5)
        if ! service_answers; then
            echo "The service ended during the scan; its next start goes on with it." >&2
            exit 1
        fi
        sleep 1
        ;;
    4)
        lines=0
        [ -e "$folder/fontadder.ev" ] && lines="$(wc -l < "$folder/fontadder.ev")"
        echo "The scan is paused; faces waiting to be stored: $((lines / 2))."
        message="$(last_message)"
        [ -n "$message" ] && echo "The scanner said: $message"
        if last_pause_is_failure; then
            echo "The service tries it again by itself (1 s after the pause, then twice as long each time up to a minute; each try is in $log)."
        else
            echo "Resume it in the control centre or the font manager window; a service without a display resumes it when it starts."
        fi
        exit 0
        ;;
    *)
        exit 0
        ;;
    esac
done
