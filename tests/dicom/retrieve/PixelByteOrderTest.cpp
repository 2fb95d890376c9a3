#include "dicom/retrieve/SubOperation.h"

#include "../codec/J2KTestImages.h"
#include "WideSamples.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

std::string label(Uint16 bits, E_TransferSyntax from, E_TransferSyntax to)
{
    return std::to_string(bits) + "-bit " + DcmXfer(from).getXferName() + " -> " + DcmXfer(to).getXferName();
}

} // namespace

// A retrieve converts the stored file for the peer: the samples a reader of
// the sent file sees are the stored ones, whatever the byte orders and the
// sample width (32-bit doses in OW were sent with their 16-bit words swapped).
TEST(PixelByteOrder, RetrieveConversionKeepsSampleValues)
{
    J2KTestImages::registerToolkitCodecs();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const E_TransferSyntax stored[] = {EXS_BigEndianExplicit, EXS_LittleEndianExplicit, EXS_LittleEndianImplicit};
    // RLE goes through the encoder; it is read back decoded.
    const E_TransferSyntax targets[] = {EXS_LittleEndianExplicit, EXS_LittleEndianImplicit, EXS_BigEndianExplicit,
                                        EXS_RLELossless};
    for (Uint16 bits : {Uint16(8), Uint16(16), Uint16(32)}) {
        for (E_TransferSyntax from : stored) {
            const std::vector<Uint32> values = WideSamples::samples(bits);
            // The fixture is what a peer's file holds.
            const QString source = dir.filePath(QStringLiteral("stored.dcm"));
            {
                DcmFileFormat file;
                WideSamples::fill(*file.getDataset(), bits, from);
                ASSERT_TRUE(file.saveFile(source.toLocal8Bit().constData(), from).good());
                ASSERT_EQ(WideSamples::pixelBytes(source, bits),
                          WideSamples::encoded(values, bits, DcmXfer(from).getByteOrder()));
            }
            for (E_TransferSyntax to : targets) {
                SCOPED_TRACE(label(bits, from, to));
                DcmFileFormat file;
                ASSERT_TRUE(file.loadFile(source.toLocal8Bit().constData()).good());
                ASSERT_TRUE(SubOperation::convert(file.getDataset(), to).good());
                const QString sent = dir.filePath(QStringLiteral("sent.dcm"));
                ASSERT_TRUE(file.saveFile(sent.toLocal8Bit().constData(), to).good());
                QString readable = sent;
                E_TransferSyntax readAs = to;
                if (DcmXfer(to).isEncapsulated()) {
                    DcmFileFormat back;
                    ASSERT_TRUE(back.loadFile(sent.toLocal8Bit().constData()).good());
                    ASSERT_TRUE(back.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
                    readable = dir.filePath(QStringLiteral("decoded.dcm"));
                    readAs = EXS_LittleEndianExplicit;
                    ASSERT_TRUE(back.saveFile(readable.toLocal8Bit().constData(), readAs).good());
                }
                const bool inWords = DcmXfer(readAs).isExplicitVR() && WideSamples::writtenVR(readable, bits) == "OW";
                EXPECT_EQ(WideSamples::decoded(WideSamples::pixelBytes(readable, bits), bits,
                                               DcmXfer(readAs).getByteOrder(), inWords),
                          values);
            }
        }
    }
}

// Converting twice, as a retrieve does when the first syntax it tries is not
// the one that goes out, still keeps the samples whole.
TEST(PixelByteOrder, SuccessiveConversionsKeepSampleValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("stored.dcm"));
    DcmFileFormat original;
    WideSamples::fill(*original.getDataset(), 32, EXS_BigEndianExplicit);
    ASSERT_TRUE(original.saveFile(source.toLocal8Bit().constData(), EXS_BigEndianExplicit).good());
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(source.toLocal8Bit().constData()).good());
    for (E_TransferSyntax step : {EXS_LittleEndianExplicit, EXS_BigEndianExplicit, EXS_LittleEndianImplicit})
        ASSERT_TRUE(SubOperation::convert(file.getDataset(), step).good());
    const QString sent = dir.filePath(QStringLiteral("sent.dcm"));
    ASSERT_TRUE(file.saveFile(sent.toLocal8Bit().constData(), EXS_LittleEndianImplicit).good());
    EXPECT_EQ(WideSamples::decoded(WideSamples::pixelBytes(sent, 32), 32, EBO_LittleEndian),
              WideSamples::samples(32));
}
