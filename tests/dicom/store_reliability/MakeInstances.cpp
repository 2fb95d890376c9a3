// Writes synthetic CT instances for the store tests and the ingest benchmark:
//
//   qv_make_instances OUT_DIR COUNT ROWS COLUMNS STUDIES SERIES_PER_STUDY [NOISE_BITS]
//
// Files are OUT_DIR/00000.dcm, 00001.dcm, ... in Explicit VR Little Endian
// with file meta information; OUT_DIR/instances.txt lists one line per file:
// file name, SOP Instance UID, Series Instance UID, Study Instance UID,
// separated by blanks. Instances are dealt round-robin over the
// studies and their series, so any slice of consecutive files touches every
// series: several associations sending slices then insert into the same
// study and series rows at once, as modalities sending in parallel do.
// Pixels are a 12-bit gradient shifted per instance, so no two pixel data
// elements are equal. NOISE_BITS (0 to 12, default 0) low bits of each pixel
// are pseudo-random instead, as a scanner's noise: a smooth gradient costs a
// codec next to nothing, a noisy image about what a real one does.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string newUid()
{
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
    return uid;
}

bool parseCount(const char* text, long minimum, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= minimum;
}

struct Series {
    std::string studyUid;
    std::string seriesUid;
    long study = 0;
    long number = 0;
};

} // namespace

int main(int argc, char** argv)
{
    long count = 0, rows = 0, columns = 0, studies = 0, seriesPerStudy = 0, noiseBits = 0;
    if ((argc != 7 && argc != 8) || !parseCount(argv[2], 1, count) || !parseCount(argv[3], 1, rows)
        || !parseCount(argv[4], 1, columns) || !parseCount(argv[5], 1, studies) || !parseCount(argv[6], 1, seriesPerStudy)
        || rows > 65535 || columns > 65535 || (argc == 8 && (!parseCount(argv[7], 0, noiseBits) || noiseBits > 12))) {
        std::fprintf(stderr, "usage: %s OUT_DIR COUNT ROWS COLUMNS STUDIES SERIES_PER_STUDY [NOISE_BITS]\n", argv[0]);
        return 2;
    }
    const std::string outDir = argv[1];

    std::vector<Series> series;
    for (long s = 0; s < studies; ++s) {
        const std::string studyUid = newUid();
        for (long k = 0; k < seriesPerStudy; ++k)
            series.push_back({studyUid, newUid(), s, k + 1});
    }

    std::ofstream manifest(outDir + "/instances.txt");
    if (!manifest) {
        std::fprintf(stderr, "cannot write %s/instances.txt\n", outDir.c_str());
        return 1;
    }

    const size_t pixelCount = size_t(rows) * size_t(columns);
    std::vector<Uint16> pixels(pixelCount);
    const Uint16 noiseMask = Uint16((1u << noiseBits) - 1);
    std::uint32_t noise = 12345;
    for (long i = 0; i < count; ++i) {
        const Series& owner = series[size_t(i) % series.size()];
        const long number = i / long(series.size()) + 1;
        for (size_t p = 0; p < pixelCount; ++p) {
            noise = noise * 1664525u + 1013904223u;
            const Uint16 gradient = Uint16((p % size_t(columns) + p / size_t(columns) + size_t(i)) & 0x0fff);
            pixels[p] = Uint16((gradient & ~noiseMask) | (Uint16(noise >> 16) & noiseMask));
        }

        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        const std::string patient = std::to_string(owner.study + 1);
        ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
        const std::string sopInstanceUid = newUid();
        ds->putAndInsertString(DCM_SOPInstanceUID, sopInstanceUid.c_str());
        ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
        ds->putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
        ds->putAndInsertString(DCM_StudyDate, "20260101");
        ds->putAndInsertString(DCM_StudyTime, "120000");
        ds->putAndInsertString(DCM_ContentDate, "20260101");
        ds->putAndInsertString(DCM_ContentTime, "120000");
        ds->putAndInsertString(DCM_Modality, "CT");
        ds->putAndInsertString(DCM_AccessionNumber, ("ACC" + patient).c_str());
        ds->putAndInsertString(DCM_StudyDescription, "Synthetic CT");
        ds->putAndInsertString(DCM_SeriesDescription, ("Series " + std::to_string(owner.number)).c_str());
        ds->putAndInsertString(DCM_PatientName, ("Synthetic^Patient" + patient).c_str());
        ds->putAndInsertString(DCM_PatientID, ("SYN" + patient).c_str());
        ds->putAndInsertString(DCM_PatientBirthDate, "19700101");
        ds->putAndInsertString(DCM_PatientSex, "O");
        ds->putAndInsertString(DCM_StudyInstanceUID, owner.studyUid.c_str());
        ds->putAndInsertString(DCM_SeriesInstanceUID, owner.seriesUid.c_str());
        ds->putAndInsertString(DCM_StudyID, patient.c_str());
        ds->putAndInsertString(DCM_SeriesNumber, std::to_string(owner.number).c_str());
        ds->putAndInsertString(DCM_InstanceNumber, std::to_string(number).c_str());
        ds->putAndInsertString(DCM_SliceThickness, "1");
        ds->putAndInsertString(DCM_ImagePositionPatient, ("0\\0\\" + std::to_string(number)).c_str());
        ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        ds->putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds->putAndInsertUint16(DCM_Rows, Uint16(rows));
        ds->putAndInsertUint16(DCM_Columns, Uint16(columns));
        ds->putAndInsertUint16(DCM_BitsAllocated, 16);
        ds->putAndInsertUint16(DCM_BitsStored, 12);
        ds->putAndInsertUint16(DCM_HighBit, 11);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
        ds->putAndInsertString(DCM_RescaleSlope, "1");
        ds->putAndInsertString(DCM_WindowCenter, "40");
        ds->putAndInsertString(DCM_WindowWidth, "400");
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixelCount));

        char name[32];
        std::snprintf(name, sizeof name, "/%05ld.dcm", i);
        const OFCondition saved = file.saveFile((outDir + name).c_str(), EXS_LittleEndianExplicit);
        if (saved.bad()) {
            std::fprintf(stderr, "cannot write %s%s: %s\n", outDir.c_str(), name, saved.text());
            return 1;
        }
        manifest << (name + 1) << ' ' << sopInstanceUid << ' ' << owner.seriesUid << ' ' << owner.studyUid << '\n';
    }
    manifest.close();
    return manifest ? 0 : 1;
}
