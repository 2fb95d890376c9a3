/*
 * Gives the version 2.5.1 XCN its FN family name: the base handles the other parts, while this
 * parses, encodes and tests the family name and builds the DICOM name from it.
 */
#include "hl7/v251/types/XCN.h"

namespace hl7::v251::types {

bool XCN::parseFamily(const Component& component, const QTextCodec* codec)
{
    // Parse errors go into a scratch ErrorInfo and are dropped; only the result is returned.
    ErrorInfo scratch;
    return familyName.parse(component, scratch, codec);
}

Field XCN::encode(const QTextCodec* codec) const
{
    return encodeWithFamily(codec, familyName.encode(codec), !familyName.isEmpty());
}

bool XCN::isEmpty() const { return baseIsEmpty() && familyName.isEmpty(); }

QString XCN::toDicomPN() const
{
    // Only a non-empty legal name yields a DICOM name, with the own surname prefix before the
    // surname.
    if (isEmpty() || !isLegalName())
        return QString();
    QString family = familyName.ownSurnamePrefix;
    if (!family.isEmpty() && !familyName.surname.isEmpty())
        family += ' ';
    return dicomName(family + familyName.surname);
}

} // namespace hl7::v251::types
