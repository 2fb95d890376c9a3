#!/usr/bin/env bash
# Upload to an upstream archive that is a second server instance with a
# database of its own, reached through a proxy that can cut the connection:
# a series is sent and committed (the upstream reports every instance by
# N-EVENT-REPORT and the series gets the success status); an upstream whose
# connection drops in the middle of a series gives the failure status, keeps
# nothing of the broken instance at the upstream archive, and the next run
# sends the series.
set -euo pipefail
source "$QV_SOURCE_DIR/tests/maintenance/system/upstream-pair.sh"
# A network failure waits before its next attempt; kept short here.
on local setting regional_pacs/refusal_retry_delays 2
upload_window

start upstream
start local

echo "$(date +%T) upload with storage commitment"
series 1 3
s1=$(series_id 1)
wait_line local "UploadTask: Storage Commitment verification passed for Series with ID $s1\. Objects count: 3$" 90
wait_value "upload status of series 1" 1 30 uploaded 1
[ "$(upstream_rows 1)" = "1 2 3 " ] || fail "upstream rows of series 1: $(upstream_rows 1)"
[ "$(upstream_files 1)" = "1 2 3 " ] || fail "upstream files of series 1: $(upstream_files 1)"
# The report came on an association of its own from the upstream archive and
# answered the transaction that the request opened.
transaction=$(logs local | grep -E "StorageCommitmentSCU: sending N-Action request with transaction UID: " | tail -n 1 | sed 's/.*transaction UID: //')
[ -n "$transaction" ] || fail "no N-ACTION request line"
logs local | grep -F "Received N-Event-Report with transaction UID: $transaction" >/dev/null || fail "no report for $transaction"
logs local | grep -F "StorageCommitmentSCU: committed images (3/3)" >/dev/null || fail "not every instance was committed"
logs local | grep -F "HandlerNEventReport: transaction UID $transaction successfuly removed" >/dev/null \
  || fail "the transaction stayed registered"
for i in 1 2 3; do
  logs upstream | grep -F "N-Action: referenced Instance UID: $(uid 1).1.$i" >/dev/null || fail "upstream did not commit instance $i"
done
logs local | grep -E "UploadTask: The Series with ID $s1 uploaded to the regional PACS successfully" >/dev/null \
  || fail "no success line for series 1"

echo "$(date +%T) the upstream connection drops in the middle of a series"
# The first instance (about 66 kB on the wire) passes, the second breaks off.
echo 100000 >"$arm"
series 2 4
s2=$(series_id 2)
wait_line local "UploadTask: The Series with ID $s2 uploading to the regional PACS FAILED\. Status: [2-8]$" 90
[ ! -e "$arm" ] || fail "the connection was never cut"
status=$(logs local | grep -E "UploadTask: The Series with ID $s2 uploading to the regional PACS FAILED\. Status: " | head -n 1 | sed 's/.*Status: //')
echo "dropped connection: series 2 ended with upload status $status"
# The upstream archive took the broken data set for what it is.
wait_line upstream "C-Store provider failed\. Text: " 30
[ "$(scalar local "SELECT COUNT(*) FROM DICOM_OBJECTS WHERE SERIES_ID = $s2")" -eq 4 ] || fail "local rows of series 2 changed"
# A transient failure is tried again by the next run; any other failure
# waits until an administrator resets the status, as done here.
if [ "$status" != 3 ]; then
  on local sql "UPDATE SERIES_STATUSES SET UPLOADED = 0 WHERE SERIES_ID = $s2" >/dev/null
fi
wait_line local "UploadTask: Storage Commitment verification passed for Series with ID $s2\. Objects count: 4$" 90
wait_value "upload status of series 2 after the cut" 1 30 uploaded 2
[ "$(upstream_rows 2)" = "1 2 3 4 " ] || fail "upstream rows of series 2: $(upstream_rows 2)"
[ "$(upstream_files 2)" = "1 2 3 4 " ] || fail "upstream files of series 2: $(upstream_files 2)"
[ -z "$(temp_entries "$QV_TEST_TMP/upstream/tmp")" ] || fail "the broken data set stayed at the upstream: $(temp_entries "$QV_TEST_TMP/upstream/tmp")"
[ "$(find "$QV_TEST_TMP/upstream/storage" -type f | wc -l)" -eq "$(scalar upstream "SELECT COUNT(*) FROM DICOM_OBJECTS")" ] \
  || fail "upstream files and rows disagree"
[ "$(uploaded 1)" = 1 ] || fail "series 1 lost its status"
echo "upstream test passed"
