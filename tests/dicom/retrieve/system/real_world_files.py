"""Helper of real_world_files.sh, run with Debian's python3 (pydicom 2.x).

  prepare OUT SOURCES...   each file pydicom reads, with fresh study, series
                           and instance UIDs, into OUT/sent (big endian ones
                           into OUT/sent-big); OUT/manifest.json and
                           OUT/studies (one study UID a line); skipped files
                           printed with the reason
  contexts OUT PROFILE     a storescp configuration accepting the prepared
                           files' SOP classes in explicit little endian only
  split LIST               for each line "STUDY<tab>BODY<tab>OUT<tab>TYPE" of
                           LIST, the parts of the multipart/related BODY
                           into OUT; a body that cannot be split is named
                           and the exit code is 1
  as-unknown SRC OUT UID   SRC in explicit VR little endian with study UID
                           UID and every other top-level element but the SOP
                           Class and Instance UIDs and Pixel Data coded UN, as
                           pydicom's rtdose_rle files code theirs
  short-pixels SRC OUT UID SRC (whose Pixel Data is cut short) rewritten with
                           fresh UIDs under study UID, its Pixel Data as long
                           as what it holds
  compare OUT LEG DIR      every prepared file against what arrived in DIR
                           (found by SOP Instance UID): attributes and decoded
                           pixels; pydicom decodes, gdcmconv --raw where
                           pydicom's handlers cannot
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import traceback

import warnings

# Splitting the bodies does without the slow imports.
if sys.argv[1:2] != ["split"]:
    import numpy
    import pydicom
    from pydicom.pixel_data_handlers.util import convert_color_space
    from pydicom.uid import generate_uid

# Syntaxes whose decoded pixels depend on the decoder: two correct decoders
# may round differently.
LOSSY = {
    "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.81",
    "1.2.840.10008.1.2.4.91",
}
# What decompression may rewrite: the colour model and the plane order of the
# decoded pixels (checked through the pixels themselves), the encapsulated
# data's own attributes, and padding or group lengths.
REWRITTEN = {
    0x00280004, 0x00280006, 0x7FE00010, 0x7FE00001, 0x7FE00002, 0xFFFCFFFC,
}

# Known gaps: (file name, leg) -> why; printed, not failed. None is known
# now; a fault found and not yet fixed is named here until it is.
GAPS = {}
# J2K_pixelrep_mismatch.dcm holds an unsigned 13-bit codestream in an image
# whose Pixel Representation is 1. The data set governs: each sample keeps
# its 13 bits and is read as two's complement (6192 is -2000), as pydicom
# decodes it; the comparison holds the server to that.
# Files whose pixel data no decoder reads: a retrieve that must convert them
# counts a failed sub-operation and WADO-RS answers 406, never other bytes.
UNCONVERTIBLE = {
    "test_files/JPEG2000-embedded-sequence-delimiter.dcm":
        "its codestream's SIZ marker is corrupt (Xsiz 3,722,445,056 for 256 columns, more tiles than the"
        " standard allows): OpenJPEG, GDCM and pydicom refuse it as well",
}
KNOWN_GAPS = {(name, leg): why for name, why in GAPS.items() for leg in ("C-GET", "C-MOVE", "WADO-RS")}


def truncated(ds):
    """Whether a value ends before the length its header gives: pydicom keeps
    what the file holds, but such a file is not a whole object."""
    for tag in list(ds.keys()):
        raw = ds.get_item(tag)
        if isinstance(raw, pydicom.dataelem.RawDataElement) and raw.value is not None \
                and raw.length != 0xFFFFFFFF and len(raw.value) < raw.length:
            return True
        element = ds[tag]
        if element.VR == "SQ" and any(truncated(item) for item in element.value):
            return True
    return False


def prepare(out, sources):
    os.makedirs(out, exist_ok=True)
    manifest = {}
    studies = []
    for source in sorted(sources):
        # Names repeat between folders (DICOMDIR trees): keep the folders.
        name = source.split("/data/", 1)[-1]
        try:
            ds = pydicom.dcmread(source)
        except Exception as e:  # noqa: BLE001 - any reason pydicom gives
            print(f"skipped {name}: pydicom cannot read it ({type(e).__name__}: {e})")
            continue
        if truncated(ds):
            print(f"skipped {name}: truncated, a value ends before its length")
            continue
        if "SOPClassUID" not in ds or "SOPInstanceUID" not in ds:
            print(f"skipped {name}: no SOP Class or Instance UID, not storable")
            continue
        if not getattr(ds, "file_meta", None) or "TransferSyntaxUID" not in ds.file_meta:
            print(f"skipped {name}: no transfer syntax in its meta information")
            continue
        study, series, sop = generate_uid(), generate_uid(), generate_uid()
        ds.StudyInstanceUID = study
        ds.SeriesInstanceUID = series
        ds.SOPInstanceUID = sop
        ds.file_meta.MediaStorageSOPInstanceUID = sop
        ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
        # Big endian files go on their own (see real_world_files.sh).
        big = ds.file_meta.TransferSyntaxUID == "1.2.840.10008.1.2.2"
        target = os.path.join(out, "sent-big" if big else "sent", name.replace("/", "_"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        try:
            ds.save_as(target, write_like_original=True)
            pydicom.dcmread(target)
        except Exception as e:  # noqa: BLE001
            reason = str(e).strip().splitlines()[-1]
            print(f"skipped {name}: pydicom cannot write it back ({type(e).__name__}: {reason})")
            continue
        manifest[sop] = {"name": name, "file": target, "class": str(ds.SOPClassUID),
                         "syntax": str(ds.file_meta.TransferSyntaxUID)}
        studies.append(study)
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
    with open(os.path.join(out, "studies"), "w") as f:
        f.write("\n".join(studies) + "\n")
    print(f"prepared {len(manifest)} files")


def contexts(out, profile):
    with open(os.path.join(out, "manifest.json")) as f:
        classes = sorted({m["class"] for m in json.load(f).values()})
    lines = ["[[TransferSyntaxes]]", "[LittleOnly]", "TransferSyntax1 = 1.2.840.10008.1.2.1", "",
             "[[PresentationContexts]]", "[Storage]"]
    lines += [f"PresentationContext{i} = {c}\\LittleOnly" for i, c in enumerate(classes, 1)]
    lines += ["", "[[Profiles]]", "[LittleOnly]", "PresentationContexts = Storage", ""]
    with open(profile, "w") as f:
        f.write("\n".join(lines))


def split(body, content_type, out):
    boundary = re.search(r'boundary="?([^";]+)"?', content_type).group(1).encode()
    data = open(body, "rb").read()
    os.makedirs(out, exist_ok=True)
    parts = data.split(b"--" + boundary)
    count = 0
    for part in parts[1:]:
        if part.startswith(b"--"):
            break
        head, _, payload = part.partition(b"\r\n\r\n")
        if payload.endswith(b"\r\n"):
            payload = payload[:-2]
        count += 1
        with open(os.path.join(out, f"part{count}.dcm"), "wb") as f:
            f.write(payload)
    return count


def split_all(listing):
    unreadable = 0
    with open(listing) as f:
        for line in f:
            study, body, out, content_type = line.rstrip("\n").split("\t", 3)
            try:
                split(body, content_type, out)
            except Exception:  # noqa: BLE001 - any fault of the body
                traceback.print_exc()
                print(f"WADO-RS: study {study}: unreadable body")
                unreadable += 1
    return 1 if unreadable else 0


def decoded(path, ds):
    """The pixels of a data set: pydicom's handlers, else gdcmconv --raw."""
    try:
        return ds.pixel_array, ds.PhotometricInterpretation, "pydicom"
    except Exception as first:  # noqa: BLE001
        with tempfile.TemporaryDirectory() as tmp:
            raw = os.path.join(tmp, "raw.dcm")
            done = subprocess.run(["gdcmconv", "--raw", path, raw], capture_output=True, text=True)
            if done.returncode != 0:
                raise RuntimeError(f"pydicom ({first}) and gdcmconv ({done.stderr.strip()}) cannot decode")
            plain = pydicom.dcmread(raw)
            return plain.pixel_array, plain.PhotometricInterpretation, "gdcm"


def as_rgb(pixels, photometric):
    if photometric.startswith("YBR") and photometric not in ("YBR_RCT", "YBR_ICT"):
        return convert_color_space(pixels, photometric, "RGB")
    return pixels


def element_value(element):
    if element.VR == "SQ":
        return [sorted((e.tag, element_value(e)) for e in item if not is_skipped(e.tag)) for item in element.value]
    value = element.value
    # An empty value reads as None, '' or b'' depending on the VR it was read with.
    if value is None or value == b"" or value == "":
        return ""
    if isinstance(value, bytes):
        return value.rstrip(b"\0 ")
    if isinstance(value, pydicom.multival.MultiValue):
        return [str(v).strip() for v in value]
    return str(value).strip()


def is_skipped(tag):
    return tag.group == 0x0002 or tag.element == 0 or int(tag) in REWRITTEN


def differences(sent_path, sent, got_path, got, syntax):
    found = []
    for element in sent:
        if is_skipped(element.tag):
            continue
        if element.tag not in got:
            found.append(f"{element.tag} {element.keyword or 'private'} is missing")
            continue
        try:
            a, b = element_value(element), element_value(got[element.tag])
        except Exception as e:  # noqa: BLE001
            found.append(f"{element.tag} cannot be compared ({e})")
            continue
        if a != b:
            found.append(f"{element.tag} {element.keyword or 'private'}: {str(a)[:80]!r} became {str(b)[:80]!r}")
    for element in got:
        if not is_skipped(element.tag) and element.tag not in sent and element.tag != 0x00280006:
            found.append(f"{element.tag} {element.keyword or 'private'} was added")
    if "PixelData" in sent:
        if "PixelData" not in got:
            return found + ["the pixel data is missing"]
        try:
            mine, my_colour, decoder = decoded(sent_path, sent)
        except Exception as e:  # noqa: BLE001
            print(f"  note: pixels of the original not compared: {e}")
            return found
        theirs, their_colour, _ = decoded(got_path, got)
        mine, theirs = as_rgb(mine, my_colour), as_rgb(theirs, their_colour)
        if mine.shape != theirs.shape:
            found.append(f"pixel shape {mine.shape} became {theirs.shape} ({decoder})")
        else:
            worst = int(numpy.max(numpy.abs(mine.astype(numpy.int64) - theirs.astype(numpy.int64)))) if mine.size else 0
            # A lossy original decoded by another library or through a colour
            # conversion may differ by rounding, never by more.
            allowed = 4 if syntax in LOSSY or my_colour != their_colour else 0
            if worst > allowed:
                found.append(f"pixels differ by up to {worst} ({decoder} decoding, {my_colour} -> {their_colour})")
    return found


def compare(out, leg, received):
    with open(os.path.join(out, "manifest.json")) as f:
        manifest = json.load(f)
    arrived = {}
    for root, _, names in os.walk(received):
        for name in names:
            path = os.path.join(root, name)
            try:
                ds = pydicom.dcmread(path)
                arrived[str(ds.SOPInstanceUID)] = (path, ds)
            except Exception:  # noqa: BLE001 - not a DICOM file (logs)
                continue
    failures, gaps, refused = 0, 0, 0
    for sop, entry in sorted(manifest.items(), key=lambda kv: kv[1]["name"]):
        name = entry["name"]
        gap = KNOWN_GAPS.get((name, leg))
        if name in UNCONVERTIBLE:
            if sop in arrived:
                print(f"{leg}: {name}: arrived although its pixels cannot be decoded ({UNCONVERTIBLE[name]})")
                failures += 1
            else:
                refused += 1
                print(f"{leg}: {name}: refused as it must be: {UNCONVERTIBLE[name]}")
            continue
        if sop not in arrived:
            found = ["did not arrive"]
        else:
            path, got = arrived[sop]
            sent = pydicom.dcmread(entry["file"])
            try:
                found = differences(entry["file"], sent, path, got, entry["syntax"])
            except Exception as e:  # noqa: BLE001
                found = [f"cannot be compared: {type(e).__name__}: {e}"]
        if not found:
            if gap:
                print(f"{leg}: {name}: known gap no longer shows ({gap}): remove it from the list")
                failures += 1
            continue
        if gap:
            gaps += 1
            print(f"{leg}: {name}: KNOWN GAP ({gap}): " + "; ".join(found))
        else:
            failures += 1
            print(f"{leg}: {name}: " + "; ".join(found))
    print(f"{leg}: {len(manifest) - failures - gaps - refused} of {len(manifest)} identical, {refused} refused as they"
          f" must be, {gaps} known gaps, {failures} failures")
    return 1 if failures else 0


def fresh_uids(ds, study):
    ds.StudyInstanceUID = study
    ds.SeriesInstanceUID = generate_uid()
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID


def as_unknown(source, out, study):
    ds = pydicom.dcmread(source)
    # pydicom would otherwise give the elements their dictionary VR back.
    pydicom.config.replace_un_with_known_vr = False
    fresh_uids(ds, study)
    ds.file_meta.TransferSyntaxUID = pydicom.uid.ExplicitVRLittleEndian
    ds.is_implicit_VR, ds.is_little_endian = False, True
    kept = {0x00080016, 0x00080018, 0x7FE00010}
    for element in list(ds):
        if element.tag in kept or element.VR == "SQ":
            continue
        # The value's bytes: written in implicit VR, after 8 bytes of tag and length.
        fp = pydicom.filebase.DicomBytesIO()
        fp.is_little_endian, fp.is_implicit_VR = True, True
        pydicom.filewriter.write_data_element(fp, element)
        del ds[element.tag]
        ds[element.tag] = pydicom.DataElement(element.tag, "UN", fp.getvalue()[8:])
    ds.save_as(out, write_like_original=False)


def short_pixels(source, out, study):
    ds = pydicom.dcmread(source)
    fresh_uids(ds, study)
    ds.save_as(out, write_like_original=True)


def main():
    # pydicom warns about every oddity of these files; the comparison says
    # what matters.
    warnings.simplefilter("ignore")
    command = sys.argv[1]
    if command == "prepare":
        prepare(sys.argv[2], sys.argv[3:])
    elif command == "contexts":
        contexts(sys.argv[2], sys.argv[3])
    elif command == "split":
        sys.exit(split_all(sys.argv[2]))
    elif command == "as-unknown":
        as_unknown(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "short-pixels":
        short_pixels(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "compare":
        sys.exit(compare(sys.argv[2], sys.argv[3], sys.argv[4]))


if __name__ == "__main__":
    main()
