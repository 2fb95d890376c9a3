/*
 * Writes person names as Native DICOM Model XML, covering only the component groups that hold text
 * and escaping each component. prepare must run on the data set first. It walks every element,
 * descends into each item of each sequence, and swaps each plain person name for an element of
 * this class with the same tag and string value. writeXML then emits one PersonName element per
 * value, numbered from 1, with one child per non-empty group and component.
 */
#include "dicom/dataset/PersonNameXml.h"

#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dctypes.h>
#include <dcmtk/ofstd/ofstd.h>

PersonNameXml::PersonNameXml(const DcmTag& tag)
    : DcmPersonName(tag)
{
}

OFCondition PersonNameXml::writeXML(STD_NAMESPACE ostream& out, const size_t flags)
{
    // Only the native model is written here; other XML flavours keep the toolkit's output.
    if (!(flags & DCMTypes::XF_useNativeModel))
        return DcmPersonName::writeXML(out, flags);
    static const char* const groupNames[3] = {"Alphabetic", "Ideographic", "Phonetic"};
    static const char* const componentNames[5] = {"FamilyName", "GivenName", "MiddleName", "NamePrefix",
                                                  "NameSuffix"};
    writeXMLStartTag(out, flags);
    // An empty element still gets its start and end tags, with no PersonName inside.
    const unsigned long count = isEmpty() ? 0 : getVM();
    for (unsigned long n = 0; n < count; ++n) {
        out << "<PersonName number=\"" << (n + 1) << "\">" << OFendl;
        OFString name;
        // A value that cannot be read still yields its numbered PersonName element, left empty.
        if (getOFString(name, n).good()) {
            for (unsigned int g = 0; g < 3; ++g) {
                OFString group;
                // An absent or empty group writes nothing, so each group that is written keeps its
                // own element name.
                if (getComponentGroup(name, g, group).bad() || group.empty())
                    continue;
                OFString components[5];
                // The group string is already a single group, so group index 0 splits it into its
                // five components.
                getNameComponentsFromString(group, components[0], components[1], components[2], components[3],
                                            components[4], 0);
                out << "<" << groupNames[g] << ">" << OFendl;
                for (int c = 0; c < 5; ++c) {
                    if (components[c].empty())
                        continue;
                    OFString markup;
                    // Escaping keeps characters such as < and & in a name from breaking the XML.
                    out << "<" << componentNames[c] << ">" << OFStandard::convertToMarkupString(components[c], markup)
                        << "</" << componentNames[c] << ">" << OFendl;
                }
                out << "</" << groupNames[g] << ">" << OFendl;
            }
        }
        out << "</PersonName>" << OFendl;
    }
    writeXMLEndTag(out, flags);
    return EC_Normal;
}

OFCondition PersonNameXml::prepare(DcmItem& dataset)
{
    // The count does not change as elements are replaced under the same tag, so the index stays
    // valid.
    for (unsigned long i = 0; i < dataset.card(); ++i) {
        DcmElement* element = dataset.getElement(i);
        if (!element)
            continue;
        if (element->ident() == EVR_SQ) {
            DcmSequenceOfItems* sequence = static_cast<DcmSequenceOfItems*>(element);
            for (unsigned long k = 0; k < sequence->card(); ++k) {
                const OFCondition nested = prepare(*sequence->getItem(k));
                // A failure in a nested item stops the walk and is returned; replacements already
                // made stay in place.
                if (nested.bad())
                    return nested;
            }
            continue;
        }
        // Elements already of this class are skipped, so a second call to prepare changes nothing.
        if (element->ident() != EVR_PN || dynamic_cast<PersonNameXml*>(element))
            continue;
        char* value = nullptr;
        Uint32 length = 0;
        auto* replacement = new PersonNameXml(element->getTag());
        // An element whose value cannot be read is replaced by an empty name.
        if (element->getString(value, length).good() && value)
            replacement->putString(value, length);
        // Same tag: the replacement takes the old element's place.
        const OFCondition inserted = dataset.insert(replacement, OFTrue);
        // On failure the new element was not taken by the data set, so it is deleted here; earlier
        // replacements stay.
        if (inserted.bad()) {
            delete replacement;
            return inserted;
        }
    }
    return EC_Normal;
}
