#pragma once

#include "hl7/model/SegmentRaw.h"

#include <QString>
#include <QTextCodec>

#include <vector>

namespace hl7::types {

// Bytes of the raw tree to text and back, with the message's codec.
inline QString decoded(const QTextCodec* codec, const QByteArray& bytes) { return codec->toUnicode(bytes); }
inline QByteArray encoded(const QTextCodec* codec, const QString& text) { return codec->fromUnicode(text); }

inline bool isEmptyComponent(const Component& component)
{
    return component.value.isEmpty() && component.subcomponents.empty();
}

// Texts as components, dropping trailing empty ones (inner empty ones are
// written empty).
inline std::vector<Component> trimmedComponents(const QTextCodec* codec, const std::vector<QString>& texts)
{
    std::size_t count = texts.size();
    while (count > 0 && texts[count - 1].isEmpty())
        --count;
    std::vector<Component> components;
    for (std::size_t i = 0; i < count; ++i)
        components.emplace_back(encoded(codec, texts[i]));
    return components;
}

inline std::vector<Subcomponent> trimmedSubcomponents(const QTextCodec* codec, const std::vector<QString>& texts)
{
    std::size_t count = texts.size();
    while (count > 0 && texts[count - 1].isEmpty())
        --count;
    std::vector<Subcomponent> subcomponents;
    for (std::size_t i = 0; i < count; ++i)
        subcomponents.emplace_back(encoded(codec, texts[i]));
    return subcomponents;
}

} // namespace hl7::types
