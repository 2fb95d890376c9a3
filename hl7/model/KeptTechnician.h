#pragma once

#include "hl7/model/SegmentRaw.h"

#include <QString>

class QTextCodec;

namespace hl7 {

// OBR-34 kept as received. Both versions write the technician's name as the
// subcomponents of the field's first component (ID, family name, given name,
// middle name, suffix, prefix), which is all the order messages read of it.
class KeptTechnician
{
public:
    bool parse(const Field& field, const QTextCodec* codec);
    bool isEmpty() const;
    // In another character set than the one read, the bytes are converted.
    Field encode(const QTextCodec* codec) const;
    QString toDicomName() const;

private:
    Field m_field;
    const QTextCodec* m_sourceCodec = nullptr;
};

} // namespace hl7
