#pragma once

#include "hl7/model/Hl7ModelFixtures.h"
#include "hl7/v251/ConverterV251.h"

#include <QList>

#include <map>

// Messages of version 2.5.1 as a sender writes them: a header, then segments
// joined by CR.
inline QByteArray message251(const char* type, const QList<QByteArray>& segments,
                             const char* charset = "UNICODE UTF-8")
{
    QByteArray text = QByteArray("MSH|^~\\&|RIS|HOSP|PACS|RAD|20240517083015||") + type + "|CTRL-9|P|2.5.1|||AL|NE||"
                      + charset;
    for (const QByteArray& segment : segments)
        text += '\r' + segment;
    return text;
}

// Reads a message that must be accepted, as the given class.
template <typename T>
std::shared_ptr<T> accepted(const HL7Converter& converter, const QByteArray& text)
{
    const Parsed result = parse(converter, text);
    if (!result.accepted)
        return nullptr;
    return std::dynamic_pointer_cast<T>(result.message);
}

// A segment with values at the field positions given, the others empty.
inline QByteArray segmentWith(const char* id, const std::map<int, QByteArray>& fields)
{
    QByteArray text = id;
    const int last = fields.empty() ? 0 : fields.rbegin()->first;
    for (int position = 1; position <= last; ++position) {
        text += '|';
        if (const auto found = fields.find(position); found != fields.end())
            text += found->second;
    }
    return text;
}
