#pragma once

#include "hl7/model/HL7Converter.h"
#include "hl7/model/SegmentRaw.h"
#include "settings/Hl7Host.h"

#include <QString>

#include <string>

// A link as the tests use it: this server is "PACS", the text is UTF-8, the
// frame is MLLP with CR between segments, and every incoming order type is on.
inline Hl7Host testHost(const QString& version, const QString& encoding = QStringLiteral("UTF-8"),
                        bool inOrm = true)
{
    return Hl7Host(1, true, QStringLiteral("test link"), QStringLiteral("PACS"), {QStringLiteral("HIS")}, encoding,
                   QStringLiteral("UTF-8"), 0x0B, QByteArray(), '\r', version, Hl7Host::Server,
                   QStringLiteral("127.0.0.1"), 2575, false, true, true, inOrm, false, false, false, false, false,
                   1000);
}

// A readable picture of a raw tree: positions joined by " | ", repetitions by
// "~"; a plain value is quoted, components are [..], subcomponents {..}
// followed by ="value" when the component also keeps a value; bytes outside
// the printable range are written <hh>.
inline std::string quoted(const QByteArray& value)
{
    std::string text = "\"";
    for (char byte : value) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x20 || code >= 0x7F) {
            char hex[6];
            std::snprintf(hex, sizeof hex, "<%02X>", code);
            text += hex;
        } else {
            text += byte;
        }
    }
    return text + "\"";
}

inline std::string picture(const hl7::Field& repetition)
{
    if (repetition.components.empty())
        return quoted(repetition.value);
    std::string text = "[";
    for (std::size_t c = 0; c < repetition.components.size(); ++c) {
        const hl7::Component& component = repetition.components[c];
        if (c > 0)
            text += ",";
        if (component.subcomponents.empty()) {
            text += quoted(component.value);
            continue;
        }
        text += "{";
        for (std::size_t s = 0; s < component.subcomponents.size(); ++s)
            text += (s > 0 ? "," : "") + quoted(component.subcomponents[s].value);
        text += "}";
        if (!component.value.isEmpty())
            text += "=" + quoted(component.value);
    }
    return text + "]";
}

inline std::string picture(const hl7::SegmentRaw& raw)
{
    std::string text;
    for (std::size_t k = 0; k < raw.fields.size(); ++k) {
        if (k > 0)
            text += " | ";
        for (std::size_t r = 0; r < raw.fields[k].size(); ++r)
            text += (r > 0 ? "~" : "") + picture(raw.fields[k][r]);
    }
    return text;
}

// What the converter made of one received message.
struct Parsed
{
    bool accepted = false;
    std::shared_ptr<hl7::Message> message;
    std::shared_ptr<hl7::MessageACK> ack;
};

inline Parsed parse(const HL7Converter& converter, const QByteArray& text)
{
    Parsed result;
    result.accepted = converter.parse(text, result.message, result.ack);
    return result;
}
