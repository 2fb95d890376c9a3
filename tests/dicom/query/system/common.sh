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

# Every dcmdump reads the whole data dictionary first, and a test reads each
# answer many times: one dcmdump writes all answers of a folder into a file
# beside them (once converted to UTF-8, once as stored), and the lookups read
# that with shell built-ins. find_in empties the folder before each search;
# a dump whose answers are not the folder's, or older than one of them, is
# written again all the same.

# answer_values FORM TAG FIRST DIR [NAME]: the values of TAG in the answers
# in DIR (in DIR/NAME alone with NAME), one a line, as dcmdump +P finds
# them: converted to UTF-8 (FORM u8) or as stored (raw); only the first of
# each answer when FIRST is 1. TAG is a keyword or gggg,eeee. Returns 2,
# printing nothing, when NAME is not an answer in DIR or TAG another form.
answer_values() {
  local form=$1 tag=$2 first=$3 dir=$4 want=${5:-} line list="# answers:" current="" taken="" file number=""
  local dump="$dir/.answers.$form.dump" answers=("$dir"/rsp*.dcm) re='^[^[]*\[(.*)\].*$' options=(-q -Un +F)
  [ "$form" = u8 ] && options+=(+U8)
  if [[ $tag =~ ^[0-9A-Fa-f]{4},[0-9A-Fa-f]{4}$ ]]; then
    number="(${tag,,})"
  elif ! [[ $tag =~ ^[A-Za-z][A-Za-z0-9]*$ ]]; then
    return 2
  fi
  [ -f "${answers[0]}" ] || answers=()
  for file in "${answers[@]}"; do list+=" ${file##*/}"; done
  [ -z "$want" ] || [[ "$list " == *" $want "* ]] || return 2
  [ ${#answers[@]} -gt 0 ] || return 0
  line=""
  [ ! -f "$dump" ] || IFS= read -r line <"$dump"
  for file in "${answers[@]}"; do [ ! "$file" -nt "$dump" ] || line=""; done
  if [ "$line" != "$list" ]; then
    { printf '%s\n' "$list"; dcmdump "${options[@]}" "${answers[@]}" 2>/dev/null || true; } >"$dump"
  fi
  {
    IFS= read -r line
    while IFS= read -r line; do
      if [[ $line == "# dcmdump ("*"): "* ]]; then
        current=${line##*/} taken=""
      elif [ -z "$taken" ] && [[ -z $want || $current == "$want" ]]; then
        # A dump line ends with the keyword; a nested one is indented.
        if [ -n "$number" ]; then
          [[ ${line#"${line%%[! ]*}"} == "$number"* ]] || continue
        else
          [[ $line == *" $tag" ]] || continue
        fi
        [[ $line =~ $re ]] || continue
        printf '%s\n' "${BASH_REMATCH[1]}"
        [ "$first" != 1 ] || taken=1
      fi
    done
  } <"$dump"
}

# value_of FILE TAG: the value of TAG in an answer, as UTF-8.
value_of() {
  local dir=.
  [[ $1 != */* ]] || dir=${1%/*}
  answer_values u8 "$2" 1 "$dir" "${1##*/}" && return 0
  dcmdump -q -Un +U8 +P "$2" "$1" 2>/dev/null | sed -n 's/^[^[]*\[\(.*\)\].*$/\1/p' | head -n 1
}

# raw_of FILE TAG: the bytes of TAG as the answer holds them (value_of
# converts them to UTF-8).
charset_of() { raw_of "$1" SpecificCharacterSet; }
raw_of() {
  local dir=.
  [[ $1 != */* ]] || dir=${1%/*}
  answer_values raw "$2" 0 "$dir" "${1##*/}" && return 0
  dcmdump -q -Un +P "$2" "$1" 2>/dev/null | sed -n 's/^[^[]*\[\(.*\)\].*$/\1/p'
}

# values_of DIR TAG: the sorted values of TAG in every answer in DIR.
values_of() {
  local f
  {
    answer_values u8 "$2" 1 "$1" || for f in "$1"/rsp*.dcm; do
      if [ -f "$f" ]; then value_of "$f" "$2"; fi
    done
  } | sort | paste -sd ' '
}
