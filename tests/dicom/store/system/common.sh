# Helpers of the store system tests: sourced after tests/support/server.sh,
# with $tmp naming the server's temporary folder and $files the test's own.

# make_dcm FILE STUDY SERIES SOP [PATIENT_ID] [SOP_CLASS] [PIXEL_BYTES]
# [MODALITY]: a small 8-bit image written by dump2dcm; an empty UID leaves
# the element out.
make_dcm() {
  local file=$1 study=$2 series=$3 sop=$4 pid=${5:-PID1} class=${6:-1.2.840.10008.5.1.4.1.1.7} bytes=${7:-16}
  local modality=${8:-OT} side
  side=$(awk -v n="$bytes" 'BEGIN { s = int(sqrt(n)); print s }')
  {
    echo "(0008,0016) UI [$class]"
    [ -n "$sop" ] && echo "(0008,0018) UI [$sop]"
    echo "(0008,0020) DA [20240131]"
    echo "(0008,0060) CS [$modality]"
    echo "(0010,0010) PN [DOE^JOHN]"
    echo "(0010,0020) LO [$pid]"
    [ -n "$study" ] && echo "(0020,000d) UI [$study]"
    [ -n "$series" ] && echo "(0020,000e) UI [$series]"
    echo "(0020,0013) IS [1]"
    echo "(0028,0002) US 1"
    echo "(0028,0004) CS [MONOCHROME2]"
    echo "(0028,0010) US $side"
    echo "(0028,0011) US $side"
    echo "(0028,0100) US 8"
    echo "(0028,0101) US 8"
    echo "(0028,0102) US 7"
    echo "(0028,0103) US 0"
    echo "(7fe0,0010) OB =$files/pixels.$bytes"
  } >"$file.dump"
  [ -f "$files/pixels.$bytes" ] || head -c "$((side * side))" /dev/urandom >"$files/pixels.$bytes"
  # Implicit little endian is what the server prefers, so the data set
  # travels unchanged.
  dump2dcm -q +ti "$file.dump" "$file"
}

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
