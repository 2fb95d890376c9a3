/*
 * Decodes a coded entry from a worklist data set. parseCodeSequence walks every item of the
 * sequence and reads four attributes through a table of member pointers. It converts each value
 * with the data set's character set and counts which of the four appeared in any item.
 */
#include "dicom/worklist/CodeSequence.h"

#include "core/TextCodecCreator.h"
#include "dicom/dataset/DicomTextCodec.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcsequen.h>

QString characterSetConverter(DcmItem& dataSet)
{
    const char* text = nullptr;
    // A missing or unreadable Specific Character Set passes null, and converterForCharacterSet
    // chooses for that case.
    if (dataSet.findAndGetString(DCM_SpecificCharacterSet, text, OFFalse).bad())
        text = nullptr;
    return TextCodecCreator::converterForCharacterSet(text);
}

CodeSequence parseCodeSequence(DcmDataset& dataSet, const DcmTagKey& sequenceTag)
{
    CodeSequence code;
    DcmSequenceOfItems* sequence = nullptr;
    // An absent sequence returns early with valueCount 0.
    if (dataSet.findAndGetSequence(sequenceTag, sequence, OFFalse).bad() || !sequence)
        return code;
    const QString converter = characterSetConverter(dataSet);
    // Each tag is paired with the field it fills, so the index f also indexes seen.
    const struct
    {
        DcmTagKey tag;
        QString CodeSequence::*field;
    } fields[] = {
        {DCM_CodeValue, &CodeSequence::codeValue},
        {DCM_CodeMeaning, &CodeSequence::codeMeaning},
        {DCM_CodingSchemeDesignator, &CodeSequence::codingSchemeDesignator},
        {DCM_CodingSchemeVersion, &CodeSequence::codingSchemeVersion},
    };
    bool seen[4] = {false, false, false, false};
    for (unsigned long i = 0; i < sequence->card(); ++i) {
        DcmItem* item = sequence->getItem(i);
        if (!item)
            continue;
        for (int f = 0; f < 4; ++f) {
            const char* text = nullptr;
            // An attribute absent from an item leaves the value of an earlier item. For example,
            // item 1 with CodeValue A and CodeMeaning M, then item 2 with CodeValue B, gives B, M
            // and a valueCount of 2.
            if (item->findAndGetString(fields[f].tag, text, OFFalse).bad())
                continue;
            // A present attribute with a null text is stored as an empty string and still counts
            // as seen.
            code.*(fields[f].field) = DicomTextCodec::convertTagValueToUnicode(text ? text : "", converter, "");
            seen[f] = true;
        }
    }
    for (bool s : seen)
        code.valueCount += s ? 1 : 0;
    return code;
}
