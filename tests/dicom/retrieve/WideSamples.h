#pragma once

// A hand-made uncompressed image whose samples are encoded the way a file
// in a given byte order holds them, and the samples read back from the
// bytes of a written file: so a conversion is judged by the values a
// reader sees, not by what the toolkit keeps in memory.

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <utility>
#include <vector>

namespace WideSamples {

constexpr Uint16 rows = 3;
constexpr Uint16 columns = 5;

// Every byte of every sample differs, so any byte or word out of place shows.
inline std::vector<Uint32> samples(Uint16 bitsAllocated)
{
    std::vector<Uint32> values;
    const Uint64 range = Uint64(1) << bitsAllocated;
    for (Uint32 k = 0; k < Uint32(rows) * columns; ++k)
        values.push_back(Uint32((0x00130EE8ull + k * 0x01020305ull) % range));
    return values;
}

// The bytes that a file in `order` holds for the samples.
inline QByteArray encoded(const std::vector<Uint32>& values, Uint16 bitsAllocated, E_ByteOrder order)
{
    QByteArray bytes;
    const int width = bitsAllocated / 8;
    for (Uint32 v : values)
        for (int b = 0; b < width; ++b) {
            const int shift = order == EBO_BigEndian ? 8 * (width - 1 - b) : 8 * b;
            bytes.append(char((v >> shift) & 0xFF));
        }
    if (bytes.size() % 2)
        bytes.append('\0');
    return bytes;
}

// An image data set with the samples in `syntax` (uncompressed): 8-bit
// samples in OB, wider ones in OW as peers send them, words laid out so
// that the toolkit writes exactly the encoded bytes.
inline void fill(DcmDataset& dataset, Uint16 bitsAllocated, E_TransferSyntax syntax)
{
    dataset.putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.481.2");
    dataset.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.9.7001.81.1");
    dataset.putAndInsertUint16(DCM_Rows, rows);
    dataset.putAndInsertUint16(DCM_Columns, columns);
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset.putAndInsertUint16(DCM_BitsAllocated, bitsAllocated);
    dataset.putAndInsertUint16(DCM_BitsStored, bitsAllocated);
    dataset.putAndInsertUint16(DCM_HighBit, Uint16(bitsAllocated - 1));
    dataset.putAndInsertUint16(DCM_PixelRepresentation, 0);
    const E_ByteOrder order = DcmXfer(syntax).getByteOrder();
    const QByteArray bytes = encoded(samples(bitsAllocated), bitsAllocated, order);
    if (bitsAllocated == 8) {
        dataset.putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8*>(bytes.constData()),
                                       static_cast<unsigned long>(bytes.size()));
        return;
    }
    // The toolkit writes each 16-bit word in the file's order.
    std::vector<Uint16> words;
    for (int k = 0; k + 1 < bytes.size(); k += 2) {
        const Uint8 first = Uint8(bytes[k]), second = Uint8(bytes[k + 1]);
        words.push_back(order == EBO_BigEndian ? Uint16(first << 8 | second) : Uint16(second << 8 | first));
    }
    dataset.putAndInsertUint16Array(DCM_PixelData, words.data(), static_cast<unsigned long>(words.size()));
}

// The bytes the pixel data's value takes in a file (even length).
inline int valueSize(Uint16 bitsAllocated)
{
    const int size = int(Uint32(rows) * columns * (bitsAllocated / 8));
    return size + size % 2;
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The pixel data's value bytes in a written file: the pixel data is the
// last element of these images.
inline QByteArray pixelBytes(const QString& path, Uint16 bitsAllocated)
{
    return fileBytes(path).right(valueSize(bitsAllocated));
}

// The VR written for the pixel data in an explicit VR file ("OB", "OW").
inline QByteArray writtenVR(const QString& path, Uint16 bitsAllocated)
{
    const QByteArray all = fileBytes(path);
    return all.mid(all.size() - valueSize(bitsAllocated) - 8, 2);
}

// The samples that a reader of the written file in `order` sees. 8-bit
// samples in OW come two to a word, the first in the word's low byte: in big
// endian the pair is written the other way round.
inline std::vector<Uint32> decoded(QByteArray bytes, Uint16 bitsAllocated, E_ByteOrder order, bool inWords = false)
{
    if (bitsAllocated == 8 && inWords && order == EBO_BigEndian)
        for (int k = 0; k + 1 < bytes.size(); k += 2)
            std::swap(bytes.data()[k], bytes.data()[k + 1]);
    std::vector<Uint32> values;
    const int width = bitsAllocated / 8;
    for (int k = 0; k + width <= bytes.size() && values.size() < size_t(rows) * columns; k += width) {
        Uint32 v = 0;
        for (int b = 0; b < width; ++b) {
            const int shift = order == EBO_BigEndian ? 8 * (width - 1 - b) : 8 * b;
            v |= Uint32(Uint8(bytes[k + b])) << shift;
        }
        values.push_back(v);
    }
    return values;
}

} // namespace WideSamples
