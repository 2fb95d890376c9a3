# Small test images written with DCMTK's dump2dcm. server.sh sources it.

# make_image FILE [-s SIDE] [-b 8|16] [-f FRAMES] [-e] [-p PIXELS] [ELEMENT...]:
# a SIDE by SIDE (4) monochrome Secondary Capture image of random pixels,
# 8 bits (OB) or 16 bits with 12 stored (OW), in implicit little endian
# unless -e asks for explicit. -f writes Number of Frames and that many
# frames. -p takes the pixels from the file PIXELS, written the first time
# with random bytes of the right size, so images can share them; without it
# every image gets pixels of its own.
# Each ELEMENT is a dump line "(gggg,eeee) VR [value]" that replaces the
# default line of that tag or adds one; "(gggg,eeee)" alone leaves the
# element out. The dump stays beside the file as FILE.dump.
make_image() {
  local file=$1 side=4 bits=8 frames="" syntax=+ti pixels="" own_pixels="" line tag
  shift
  while [ $# -gt 0 ]; do
    case $1 in
    -s) side=$2; shift 2 ;;
    -b) bits=$2; shift 2 ;;
    -f) frames=$2; shift 2 ;;
    -e) syntax=+te; shift ;;
    -p) pixels=$2; shift 2 ;;
    *) break ;;
    esac
  done
  local -A element=(
    ["(0008,0016)"]="UI [1.2.840.10008.5.1.4.1.1.7]"
    ["(0008,0020)"]="DA [20240131]"
    ["(0008,0060)"]="CS [OT]"
    ["(0010,0010)"]="PN [DOE^JOHN]"
    ["(0010,0020)"]="LO [PID1]"
    ["(0020,0013)"]="IS [1]"
    ["(0028,0002)"]="US 1"
    ["(0028,0004)"]="CS [MONOCHROME2]"
    ["(0028,0010)"]="US $side"
    ["(0028,0011)"]="US $side"
    ["(0028,0103)"]="US 0"
  )
  if [ "$bits" = 16 ]; then
    element["(0028,0100)"]="US 16"; element["(0028,0101)"]="US 12"; element["(0028,0102)"]="US 11"
  else
    element["(0028,0100)"]="US 8"; element["(0028,0101)"]="US 8"; element["(0028,0102)"]="US 7"
  fi
  [ -n "$frames" ] && element["(0028,0008)"]="IS [$frames]"
  if [ -z "$pixels" ]; then pixels="$file.pixels"; own_pixels=1; fi
  [ -n "$own_pixels" ] || [ ! -f "$pixels" ] && random_pixels "$((side * side * ${frames:-1}))" "$bits" >"$pixels"
  if [ "$bits" = 16 ]; then element["(7fe0,0010)"]="OW =$pixels"; else element["(7fe0,0010)"]="OB =$pixels"; fi
  for line in "$@"; do
    tag=${line%% *}; tag=${tag,,}
    if [ "$tag" = "$line" ]; then unset "element[$tag]"; else element[$tag]=${line#* }; fi
  done
  # The lines go to sort as a here-string: a loop piped into it costs a
  # forked shell.
  local lines=""
  for tag in "${!element[@]}"; do lines+=${lines:+$'\n'}"$tag ${element[$tag]}"; done
  if [ -n "$lines" ]; then sort >"$file.dump" <<<"$lines"; else : >"$file.dump"; fi
  dump2dcm -q "$syntax" "$file.dump" "$file" || { echo "dump2dcm could not write $file" >&2; return 1; }
  [ -z "$own_pixels" ] || rm -f "$pixels"
}

# random_pixels COUNT BITS: COUNT random pixel values; 16-bit ones keep
# within the 12 stored bits, as a modality writes them.
random_pixels() {
  if [ "$2" = 16 ]; then
    head -c "$(($1 * 2))" /dev/urandom | perl -e 'local $/; print pack("v*", map { $_ & 0x0fff } unpack("v*", <STDIN>))'
  else
    head -c "$1" /dev/urandom
  fi
}

# clone_images TEMPLATE: copies of the DICOM file TEMPLATE that differ in a
# few values, all written by one process: each DCMTK tool reads the whole
# data dictionary before it starts, and a test of hundreds of files spent
# most of its time there. Each line of standard input is "FILE
# KEYWORD=VALUE...": FILE gets the template's elements with those values
# (no spaces in them); a new SOP Instance UID goes into the meta header too.
clone_images() {
  # pydicom comes with Debian's Python, not with whichever python3 is first on PATH.
  /usr/bin/python3 -c '
import copy, sys
from pydicom import dcmread
template = dcmread(sys.argv[1])
for line in sys.stdin:
    if not line.strip():
        continue
    path, *pairs = line.split()
    copied = copy.deepcopy(template)
    for pair in pairs:
        keyword, _, value = pair.partition("=")
        setattr(copied, keyword, value)
        if keyword == "SOPInstanceUID":
            copied.file_meta.MediaStorageSOPInstanceUID = value
    copied.save_as(path, write_like_original=True)
' "$1"
}
