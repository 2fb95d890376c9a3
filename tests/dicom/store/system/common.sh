# Helpers of the store system tests: sourced after tests/support/server.sh,
# with $tmp naming the server's temporary folder.

# The data set of a DICOM file: everything after its meta header.
dataset_of() {
  local file=$1 group_length
  group_length=$(od -An -tu4 -j140 -N4 "$file" | tr -d ' ')
  tail -c +$((132 + 12 + group_length + 1)) "$file"
}

count() { sql "SELECT COUNT(*) FROM $1" | tr -d ' '; }
stored_files() { find "$@" -type f | wc -l; }
temp_is_empty() { [ -z "$(ls -A "$tmp")" ] || fail "temporary folder not empty: $(ls -A "$tmp")"; }
# rows_are STUDIES SERIES STATUSES OBJECTS
rows_are() {
  local got
  got="$(count DICOM_STUDIES) $(count DICOM_SERIES) $(count SERIES_STATUSES) $(count DICOM_OBJECTS)"
  [ "$got" = "$*" ] || fail "rows (studies series statuses objects): expected $*, got $got"
}
