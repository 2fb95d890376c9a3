#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcvrpn.h>

class DcmItem;

// A person name that writes itself in the Native DICOM Model as stored:
// each of the alphabetic, ideographic and phonetic groups that holds a name,
// no other. DCMTK 3.6.7 writes an empty group as a copy of the group before
// it ("Wang^XiaoDong=王^小東=" gets a Phonetic group 王^小東) and leaves the
// components unescaped. Other formats are written as the toolkit writes them.
class PersonNameXml : public DcmPersonName
{
public:
    explicit PersonNameXml(const DcmTag& tag);

    OFCondition writeXML(STD_NAMESPACE ostream& out, const size_t flags = 0) override;

    // Replaces each person name of the data set, in nested items too, by one
    // of this class; call it before writing the data set as XML.
    static OFCondition prepare(DcmItem& dataset);
};
