#!/usr/bin/env bash
# Upload to an upstream archive that refuses associations. While the archive
# refuses them, every series is tried again after a wait that grows with each
# attempt (kept in the database), with a warning that counts its attempts;
# once it takes them, every series is uploaded and committed. An archive that
# keeps refusing (it does not know our AE title) gets the configured number
# of attempts per series, then the series is given up with an error and no
# window tries it again. As in a real installation the worker's tick is
# shorter than the waits between attempts; both are shortened.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/maintenance/system/upstream-pair.sh"

on local sql "UPDATE SETTINGS SET VALUE = '1000' WHERE PARAM = 'workers/delay'" >/dev/null
on local setting regional_pacs/refusal_retry_delays 2,4
on local setting regional_pacs/refusal_attempts 4
delays=(0 2 4 4)

attempt_line() { # SERIES_ID ATTEMPT
  echo "\[WARN\] .*UploadTask: Upload of the Series with ID $1 failed \(the association was rejected\), attempt $2 of 4; it is tried again in ${delays[$2]} seconds$"
}
given_up_line() { # SERIES_ID
  echo "\[ERROR\] .*UploadTask: Upload of the Series with ID $1 failed \(the association was rejected\) 4 times; it is given up until an administrator resets it$"
}
count_lines() { logs "$1" | grep -c -E -- "$2" || true; }
# The log time of a line, in milliseconds since the epoch.
line_ms() { # PEER PATTERN
  local stamp
  stamp=$(logs "$1" | grep -E -- "$2" | head -n 1 | grep -oE '^[0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9:]{8}\.[0-9]{3}')
  [ -n "$stamp" ] || fail "no log line $2"
  local d=${stamp:0:2} m=${stamp:3:2} y=${stamp:6:4} rest=${stamp:11}
  echo $(( $(date -d "$y-$m-$d ${rest%.*}" +%s) * 1000 + 10#${rest#*.} ))
}
# The attempts at a series are at least its waits apart.
check_spacing() { # SERIES_ID LAST_ATTEMPT
  local k gap
  for k in $(seq 2 "$2"); do
    gap=$(( $(line_ms local "$(attempt_line "$1" "$k")") - $(line_ms local "$(attempt_line "$1" $((k - 1)))") ))
    [ "$gap" -ge $(( delays[k - 1] * 1000 )) ] || fail "series $1: attempt $k came ${gap} ms after attempt $((k - 1))"
  done
}

start upstream
start local

echo "$(date +%T) an upstream archive that refuses for a while, then accepts"
# Stored before the window opens, the three series are tried together.
echo 1000000 >"$refuse"
for n in 1 2 3; do series "$n" 2; done
upload_window
for n in 1 2 3; do wait_line local "$(attempt_line "$(series_id "$n")" 3)" 180; done
[ "$(count_lines local "given up")" -eq 0 ] || fail "a series was given up"
rm -f "$refuse"
for n in 1 2 3; do
  wait_value "upload status of series $n once the upstream accepts" 1 180 uploaded "$n"
done
for n in 1 2 3; do
  s=$(series_id "$n")
  for attempt in 1 2 3; do
    [ "$(count_lines local "$(attempt_line "$s" "$attempt")")" -eq 1 ] || fail "series $n: no single warning for attempt $attempt"
  done
  check_spacing "$s" 3
  wait_line local "UploadTask: Storage Commitment verification passed for Series with ID $s\. Objects count: 2$" 60
  [ "$(upstream_rows "$n")" = "1 2 " ] || fail "upstream rows of series $n: $(upstream_rows "$n")"
done
[ "$(count_lines local "given up")" -eq 0 ] || fail "a series was given up"
[ "$(scalar local "SELECT COUNT(*) FROM SERIES_STATUSES WHERE UPLOADED <> 1 OR UPLOAD_ATTEMPTS <> 0")" -eq 0 ] \
  || fail "series left unsent: $(on local sql "SELECT SERIES_ID, UPLOADED, UPLOAD_ATTEMPTS FROM SERIES_STATUSES")"

echo "$(date +%T) an upstream archive that does not know us"
stop_peer upstream
on upstream sql "DELETE FROM AE_TITLES WHERE AE_TITLE = 'LOCAL_PACS'" >/dev/null
start upstream
refused="can not find calling \"LOCAL_PACS\"\. Association will be rejected"
series 4 1
s4=$(series_id 4)
wait_line local "$(given_up_line "$s4")" 240
for attempt in 1 2 3; do
  [ "$(count_lines local "$(attempt_line "$s4" "$attempt")")" -eq 1 ] || fail "series 4: no single warning for attempt $attempt"
done
check_spacing "$s4" 3
[ "$(count_lines local "UploadTask: Upload of the Series with ID $s4 failed .*, attempt 4 of")" -eq 0 ] \
  || fail "the last attempt was announced as retried"
[ "$(uploaded 4)" = 4 ] || fail "series 4 given up with upload status $(uploaded 4)"
[ "$(count_lines upstream "$refused")" -eq 4 ] || fail "the upstream refused $(count_lines upstream "$refused") associations"
# Given up: later windows find nothing to upload and the upstream archive
# hears no more of it.
collected="MaintenanceWorker: collect 0 number of upload tasks"
seen=$(count_lines local "$collected")
windows_since() { echo $(( $(count_lines local "$collected") - seen )); }
wait_value "upload windows after series 4 was given up" "[2-9]|[1-9][0-9]+" 30 windows_since
[ "$(count_lines upstream "$refused")" -eq 4 ] || fail "series 4 was tried again after it was given up"
[ "$(uploaded 4)" = 4 ] || fail "series 4 changed to $(uploaded 4)"
[ -z "$(upstream_rows 4)" ] || fail "series 4 reached the upstream archive"
for n in 1 2 3; do [ "$(uploaded "$n")" = 1 ] || fail "series $n lost its status"; done
echo "upstream refusal test passed"
