# Helpers of the C-FIND system tests: test images written by dump2dcm and
# findscu runs whose answers are kept as files.

export TCP_NODELAY=1

# make_dcm FILE CHARSET PATIENT_NAME PATIENT_ID STUDY SERIES SOP DATE ACCESSION MODALITY [SERIES_NUMBER]
# [TIME] [FRAMES]: a small image (one frame unless FRAMES is given, which
# then writes Number of Frames). PATIENT_NAME is written in the bytes of
# CHARSET (empty: no Specific Character Set).
make_dcm() {
  local file=$1 charset=$2 name=$3 pid=$4 study=$5 series=$6 sop=$7 date=$8 accession=$9 modality=${10}
  local number=${11:-1} time=${12:-101500} frames=${13:-}
  make_image "$file" -s 2 -e ${frames:+-f "$frames"} ${charset:+"(0008,0005) CS [$charset]"} \
    "(0008,0018) UI [$sop]" "(0008,0020) DA [$date]" "(0008,0030) TM [$time]" "(0008,0050) SH [$accession]" \
    "(0008,0060) CS [$modality]" "(0008,1030) LO [Study of $pid]" "(0010,0010) PN [$name]" "(0010,0020) LO [$pid]" \
    "(0010,0030) DA [19700101]" "(0010,0040) CS [O]" "(0020,000d) UI [$study]" "(0020,000e) UI [$series]" \
    "(0020,0011) IS [$number]"
}

# find_in DIR PORT ARGS...: runs findscu as SYS_FIND into DIR (emptied
# first); prints findscu's log. The answers are DIR/rsp*.dcm.
find_in() {
  local dir=$1 port=$2; shift 2
  rm -rf "$dir"; mkdir -p "$dir"
  findscu -v -S -aet SYS_FIND -aec PACS_Quarvine -X -od "$dir" "$@" 127.0.0.1 "$port" 2>&1 || true
}

answers_in() { find "$1" -name 'rsp*.dcm' | wc -l; }

# value_of FILE TAG: the value of TAG in an answer, as UTF-8.
value_of() { dcmdump -q -Un +U8 +P "$2" "$1" 2>/dev/null | sed -n 's/^[^[]*\[\(.*\)\].*$/\1/p' | head -n 1; }

# raw_of FILE TAG: the bytes of TAG as the answer holds them (value_of
# converts them to UTF-8).
charset_of() { raw_of "$1" SpecificCharacterSet; }
raw_of() { dcmdump -q -Un +P "$2" "$1" 2>/dev/null | sed -n 's/^[^[]*\[\(.*\)\].*$/\1/p'; }

# values_of DIR TAG: the sorted values of TAG in every answer in DIR.
values_of() {
  local f
  for f in "$1"/rsp*.dcm; do
    if [ -f "$f" ]; then value_of "$f" "$2"; fi
  done | sort | paste -sd ' '
}
