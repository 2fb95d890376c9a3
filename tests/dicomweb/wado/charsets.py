"""Metadata of stored files in many character sets comes back as UTF-8.

For each file given: reads it with pydicom (the independent decoder), asks
the server for its instance metadata as DICOM JSON and as DICOM XML, and
checks that both bodies are valid UTF-8, that Specific Character Set says
"ISO_IR 192", and that the patient's name reads as pydicom reads it.

Usage: charsets.py BASE_URL FILE...
Prints one line per failure and exits 1 when there was any.
"""
import json
import sys
import urllib.request
import xml.etree.ElementTree as ElementTree

import pydicom

PN_GROUPS = ("Alphabetic", "Ideographic", "Phonetic")


def fetch(url, accept):
    request = urllib.request.Request(url, headers={"Accept": accept})
    with urllib.request.urlopen(request, timeout=60) as answer:
        return answer.status, answer.headers.get("Content-Type", ""), answer.read()


def xml_part(body, content_type):
    """The first part of a multipart/related answer."""
    boundary = content_type.split("boundary=")[1].strip('"').encode()
    part = body.split(b"--" + boundary)[1]
    return part.split(b"\r\n\r\n", 1)[1].rstrip(b"\r\n")


def expected_name(dataset):
    return str(dataset.PatientName).rstrip("=")


def json_name(item):
    value = item.get("00100010", {}).get("Value", [{}])[0]
    groups = [value.get(group, "") for group in PN_GROUPS]
    return "=".join(groups).rstrip("=")


def xml_name(root):
    for attribute in root.iter("DicomAttribute"):
        if attribute.get("tag") != "00100010":
            continue
        groups = []
        for group in PN_GROUPS:
            node = attribute.find("PersonName/" + group)
            if node is None:
                groups.append("")
                continue
            parts = [node.findtext(p, "") for p in ("FamilyName", "GivenName", "MiddleName", "NamePrefix", "NameSuffix")]
            groups.append("^".join(parts).rstrip("^"))
        return "=".join(groups).rstrip("=")
    return None


def xml_charset(root):
    for attribute in root.iter("DicomAttribute"):
        if attribute.get("tag") == "00080005":
            return [node.text for node in attribute.findall("Value")]
    return None


def check(base, path, failures):
    dataset = pydicom.dcmread(path)
    name = expected_name(dataset)
    url = "%s/studies/%s/series/%s/instances/%s/metadata" % (
        base, dataset.StudyInstanceUID, dataset.SeriesInstanceUID, dataset.SOPInstanceUID)

    status, _, body = fetch(url, "application/dicom+json")
    if status != 200:
        failures.append("%s: JSON metadata status %d" % (path, status))
        return
    try:
        item = json.loads(body.decode("utf-8"))[0]
    except (UnicodeDecodeError, ValueError) as error:
        failures.append("%s: JSON metadata is not UTF-8 JSON: %s" % (path, error))
        return
    if item.get("00080005", {}).get("Value") != ["ISO_IR 192"]:
        failures.append("%s: JSON character set %s" % (path, item.get("00080005")))
    if json_name(item) != name:
        failures.append("%s: JSON name %r, pydicom reads %r" % (path, json_name(item), name))

    status, content_type, body = fetch(url, 'multipart/related; type="application/dicom+xml"')
    if status != 200:
        failures.append("%s: XML metadata status %d" % (path, status))
        return
    part = xml_part(body, content_type)
    try:
        part.decode("utf-8")
        root = ElementTree.fromstring(part)
    except (UnicodeDecodeError, ElementTree.ParseError) as error:
        failures.append("%s: XML metadata is not UTF-8 XML: %s" % (path, error))
        return
    if xml_charset(root) != ["ISO_IR 192"]:
        failures.append("%s: XML character set %s" % (path, xml_charset(root)))
    # All three groups, an empty one left out: "...=王^小東=" has no phonetic name.
    if xml_name(root) != name:
        failures.append("%s: XML name %r, pydicom reads %r" % (path, xml_name(root), name))


def main():
    base = sys.argv[1]
    failures = []
    for path in sys.argv[2:]:
        check(base, path, failures)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
