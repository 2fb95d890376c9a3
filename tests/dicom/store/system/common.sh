# Helpers of the store system tests: sourced after tests/support/server.sh,
# with $tmp naming the server's temporary folder and $files the test's own.

# make_dcm FILE STUDY SERIES SOP [PATIENT_ID] [SOP_CLASS] [PIXEL_BYTES]
# [MODALITY]: a small 8-bit image in implicit little endian; storescu
# proposes the file's own syntax on a context of its own, so the data set
# travels unchanged; an empty UID leaves the element out.
make_dcm() {
  local study=$2 series=$3 sop=$4 pid=${5:-PID1} class=${6:-1.2.840.10008.5.1.4.1.1.7} bytes=${7:-16}
  local side
  side=$(awk -v n="$bytes" 'BEGIN { s = int(sqrt(n)); print s }')
  make_image "$1" -s "$side" -p "$files/pixels.$bytes" "(0008,0016) UI [$class]" "(0008,0060) CS [${8:-OT}]" \
    "(0010,0020) LO [$pid]" "(0008,0018)${sop:+ UI [$sop]}" "(0020,000d)${study:+ UI [$study]}" \
    "(0020,000e)${series:+ UI [$series]}"
}

# The elements of a DICOM file's data set as text, whatever syntax carries
# them (a retrieve may send another syntax than the stored one).
elements_of() { dcmdump -q +L "$1" | grep -v -e '^#' -e '^(0002,' -e '^$'; }

# The data set of a DICOM file: everything after its meta header.
dataset_of() {
  local file=$1 group_length
  group_length=$(od -An -tu4 -j140 -N4 "$file" | tr -d ' ')
  tail -c +$((132 + 12 + group_length + 1)) "$file"
}

count() { sql "SELECT COUNT(*) FROM $1" | tr -d ' '; }
stored_files() { find "$@" -type f | wc -l; }
temp_is_empty() { [ -z "$(temp_entries "$tmp")" ] || fail "temporary folder not empty: $(temp_entries "$tmp")"; }
# rows_are STUDIES SERIES STATUSES OBJECTS
rows_are() {
  local got
  got="$(count DICOM_STUDIES) $(count DICOM_SERIES) $(count SERIES_STATUSES) $(count DICOM_OBJECTS)"
  [ "$got" = "$*" ] || fail "rows (studies series statuses objects): expected $*, got $got"
}
