/*
 * A CWE reuses CE for its first six members: they are copied into a CE, parsed or encoded there
 * and copied back, while the three extra texts sit in subcomponents 7 to 9.
 */
#include "hl7/model/types/CWE.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::types {

namespace {

CE codedPart(const CWE& cwe)
{
    CE coded;
    coded.identifier = cwe.identifier;
    coded.text = cwe.text;
    coded.codingSystem = cwe.codingSystem;
    coded.alternateIdentifier = cwe.alternateIdentifier;
    coded.alternateText = cwe.alternateText;
    coded.alternateCodingSystem = cwe.alternateCodingSystem;
    return coded;
}

} // namespace

void CWE::clear() { *this = CWE(); }

bool CWE::parse(const Component& component, const QTextCodec* codec)
{
    // Seeded with the current members because CE leaves members it has no part for unchanged.
    CE coded = codedPart(*this);
    const bool ok = coded.parse(component, codec);
    identifier = coded.identifier;
    text = coded.text;
    codingSystem = coded.codingSystem;
    alternateIdentifier = coded.alternateIdentifier;
    alternateText = coded.alternateText;
    alternateCodingSystem = coded.alternateCodingSystem;
    const auto& parts = component.subcomponents;
    // The extra texts are read only from subcomponents, so a plain value or a component of six
    // parts or fewer leaves them as they were.
    if (ok && parts.size() > 6) {
        codingSystemVersionId = decoded(codec, parts[6].value);
        if (parts.size() > 7)
            alternateCodingSystemVersionId = decoded(codec, parts[7].value);
        if (parts.size() > 8)
            originalText = decoded(codec, parts[8].value);
    }
    return ok;
}

Component CWE::encode(const QTextCodec* codec) const
{
    Component component = codedPart(*this).encode<Component>(codec);
    if (codingSystemVersionId.isEmpty() && alternateCodingSystemVersionId.isEmpty() && originalText.isEmpty())
        return component;
    // Padding the coded part to six subcomponents keeps the extras at positions 7 to 9 even when
    // its trailing members were empty: identifier x alone leaves x followed by five empty
    // subcomponents before the extras.
    component.subcomponents.resize(6);
    std::vector<Subcomponent> tail =
        trimmedSubcomponents(codec, {codingSystemVersionId, alternateCodingSystemVersionId, originalText});
    component.subcomponents.insert(component.subcomponents.end(), tail.begin(), tail.end());
    return component;
}

bool CWE::isEmpty() const
{
    return identifier.isEmpty() && text.isEmpty() && codingSystem.isEmpty() && alternateIdentifier.isEmpty()
           && alternateText.isEmpty() && alternateCodingSystem.isEmpty() && codingSystemVersionId.isEmpty()
           && alternateCodingSystemVersionId.isEmpty() && originalText.isEmpty();
}

} // namespace hl7::types
