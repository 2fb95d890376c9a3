/*
 * Keeps OBR-34 as the field tree it was read as, together with the codec that read it, and gives
 * it back either unchanged or recoded for another character set; the first component's
 * subcomponents also become a DICOM person name.
 */
#include "hl7/model/KeptTechnician.h"

#include <QTextCodec>

namespace hl7 {

bool KeptTechnician::parse(const Field& field, const QTextCodec* codec)
{
    m_field = field;
    m_sourceCodec = codec;
    return true;
}

Field KeptTechnician::encode(const QTextCodec* codec) const
{
    Field field = m_field;
    // Recodes only when both codecs are known and differ; with either one null, the bytes go out
    // as they came.
    if (codec && m_sourceCodec && codec != m_sourceCodec)
        recode(field, m_sourceCodec, codec);
    return field;
}

bool KeptTechnician::isEmpty() const
{
    if (!m_field.value.isEmpty())
        return false;
    for (const Component& component : m_field.components) {
        if (!component.value.isEmpty())
            return false;
        for (const Subcomponent& part : component.subcomponents)
            if (!part.value.isEmpty())
                return false;
    }
    return true;
}

QString KeptTechnician::toDicomName() const
{
    if (isEmpty())
        return QString();
    std::vector<Subcomponent> name;
    if (!m_field.components.empty()) {
        const Component& first = m_field.components.front();
        // A first component without subcomponents, or a field without components, is the ID alone
        // at index 0, so the name comes out as ^^^^.
        name = first.subcomponents.empty() ? std::vector<Subcomponent>{Subcomponent(first.value)} : first.subcomponents;
    } else {
        name.emplace_back(m_field.value);
    }
    // Example: 12&Doe&Jane&&Jr&Dr gives Doe^Jane^^Dr^Jr. A missing index reads as empty, and the
    // bytes are decoded as UTF-8 when no codec was kept.
    auto part = [&](std::size_t index) {
        if (index >= name.size())
            return QString();
        return m_sourceCodec ? m_sourceCodec->toUnicode(name[index].value) : QString::fromUtf8(name[index].value);
    };
    // family ^ given ^ middle ^ prefix ^ suffix
    return part(1) + '^' + part(2) + '^' + part(3) + '^' + part(5) + '^' + part(4);
}

} // namespace hl7
