#include "dicomweb/qido/SearchAnswerJson.h"

#include "core/Log.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcjson.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <sstream>

namespace {

// The toolkit's writer goes through a stream one character at a time and
// builds a string for every value; a search answer of 50 studies spent more
// time there than in the database. The values a search answers are almost
// always plain, and a plain value needs no normalising: those are copied
// here, everything else is written by the toolkit, so both agree by
// construction.
class AnswerWriter
{
public:
    explicit AnswerWriter(QByteArray& out)
        : m_out(out)
    {
    }

    // Writes the members of `item` (without its braces).
    OFCondition members(DcmItem& item)
    {
        bool first = true;
        // Walked from one element to the next: looking each up by its
        // position starts again from the first.
        for (DcmObject* next = item.nextInContainer(nullptr); next; next = item.nextInContainer(next)) {
            auto* element = static_cast<DcmElement*>(next);
            const int before = m_out.size();
            if (!first)
                m_out.append(',');
            const int start = m_out.size();
            const OFCondition written = this->element(*element);
            if (written.bad())
                return written;
            // The toolkit leaves out some empty elements altogether.
            if (m_out.size() == start)
                m_out.truncate(before);
            else
                first = false;
        }
        return EC_Normal;
    }

private:
    QByteArray& m_out;
    DcmJsonFormatCompact m_format{OFFalse};
    std::ostringstream m_stream;

    enum class Form { Text, MultiText, PersonName, Integer, Unsigned16, Sequence, Other };

    static Form formOf(DcmEVR vr)
    {
        switch (vr) {
        case EVR_LT:
        case EVR_ST:
        case EVR_UT:
        case EVR_UR:
            return Form::Text;
        case EVR_AE:
        case EVR_AS:
        case EVR_CS:
        case EVR_DA:
        case EVR_DT:
        case EVR_LO:
        case EVR_SH:
        case EVR_TM:
        case EVR_UC:
        case EVR_UI:
            return Form::MultiText;
        case EVR_PN:
            return Form::PersonName;
        case EVR_IS:
            return Form::Integer;
        case EVR_US:
            return Form::Unsigned16;
        case EVR_SQ:
            return Form::Sequence;
        default:
            return Form::Other;
        }
    }

    // A value the toolkit would write as it stands: no padding to strip at
    // either end, and (where the VR has several values) no delimiter.
    static bool plainText(const char* value, Uint32 length, bool multiple)
    {
        if (length == 0)
            return false;
        const auto padding = [](char c) { return c == ' ' || c == '\0'; };
        if (padding(value[0]) || padding(value[length - 1]))
            return false;
        return !multiple || !memchr(value, '\\', length);
    }

    // A person name of one alphabetic group whose components carry no
    // padding and no empty trailing component.
    static bool plainName(const char* value, Uint32 length)
    {
        if (length == 0 || value[length - 1] == '^')
            return false;
        for (Uint32 i = 0; i < length; ++i) {
            const char c = value[i];
            if (c == ' ' || c == '\0' || c == '=' || c == '\\')
                return false;
        }
        return true;
    }

    // A decimal integer as the toolkit normalises one (no sign but a minus,
    // no leading zero), short enough to be within the VR's range: the
    // toolkit writes one beyond it as text.
    static bool plainInteger(const char* value, Uint32 length)
    {
        Uint32 i = value[0] == '-' ? 1 : 0;
        if (i == length || length - i > 9 || (value[i] == '0' && length > i + 1) || (i == 1 && value[1] == '0'))
            return false;
        for (; i < length; ++i) {
            if (value[i] < '0' || value[i] > '9')
                return false;
        }
        return true;
    }

    void opener(DcmElement& element)
    {
        const DcmTag& tag = element.getTag();
        static const char hex[] = "0123456789ABCDEF";
        char text[30] = {'"'};
        const Uint32 key = (Uint32(tag.getGroup()) << 16) | tag.getElement();
        for (int i = 0; i < 8; ++i)
            text[1 + i] = hex[(key >> (28 - 4 * i)) & 0xF];
        m_out.append(text, 9);
        m_out.append("\":{\"vr\":\"");
        m_out.append(tag.getVR().getValidVRName());
        m_out.append('"');
    }

    void quoted(const char* value, Uint32 length)
    {
        m_out.append('"');
        Uint32 run = 0;
        for (Uint32 i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(value[i]);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            m_out.append(value + run, int(i - run));
            run = i + 1;
            switch (c) {
            case '"':
                m_out.append("\\\"");
                break;
            case '\\':
                m_out.append("\\\\");
                break;
            case '\b':
                m_out.append("\\b");
                break;
            case '\f':
                m_out.append("\\f");
                break;
            case '\n':
                m_out.append("\\n");
                break;
            case '\r':
                m_out.append("\\r");
                break;
            case '\t':
                m_out.append("\\t");
                break;
            default: {
                static const char hex[] = "0123456789abcdef";
                const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                m_out.append(escaped, 6);
            }
            }
        }
        m_out.append(value + run, int(length - run));
        m_out.append('"');
    }

    OFCondition element(DcmElement& element)
    {
        const Form form = formOf(element.getTag().getEVR());
        if (form == Form::Sequence)
            return sequence(static_cast<DcmSequenceOfItems&>(element));
        if (form == Form::Unsigned16)
            return unsigned16(element);
        if (form != Form::Other) {
            char* value = nullptr;
            Uint32 length = 0;
            if (element.getString(value, length).good() && (length == 0 || value)) {
                if (length == 0) {
                    opener(element);
                    m_out.append('}');
                    return EC_Normal;
                }
                bool plain = false;
                switch (form) {
                case Form::Text:
                case Form::MultiText:
                    plain = plainText(value, length, form == Form::MultiText);
                    break;
                case Form::PersonName:
                    plain = plainName(value, length);
                    break;
                default:
                    plain = plainInteger(value, length);
                }
                if (plain) {
                    opener(element);
                    m_out.append(",\"Value\":[");
                    if (form == Form::Integer) {
                        m_out.append(value, int(length));
                    } else if (form == Form::PersonName) {
                        m_out.append("{\"Alphabetic\":");
                        quoted(value, length);
                        m_out.append('}');
                    } else {
                        quoted(value, length);
                    }
                    m_out.append("]}");
                    return EC_Normal;
                }
            }
        }
        return byToolkit(element);
    }

    OFCondition unsigned16(DcmElement& element)
    {
        opener(element);
        const unsigned long count = element.getVM();
        if (element.getLength() > 0 && count > 0) {
            m_out.append(",\"Value\":[");
            for (unsigned long i = 0; i < count; ++i) {
                Uint16 value = 0;
                const OFCondition read = element.getUint16(value, i);
                if (read.bad())
                    return read;
                if (i > 0)
                    m_out.append(',');
                m_out.append(QByteArray::number(value));
            }
            m_out.append(']');
        }
        m_out.append('}');
        return EC_Normal;
    }

    OFCondition sequence(DcmSequenceOfItems& sequence)
    {
        opener(sequence);
        const unsigned long count = sequence.card();
        if (count > 0) {
            m_out.append(",\"Value\":[");
            for (unsigned long i = 0; i < count; ++i) {
                if (i > 0)
                    m_out.append(',');
                m_out.append('{');
                DcmItem* item = sequence.getItem(i);
                if (item) {
                    const OFCondition written = members(*item);
                    if (written.bad())
                        return written;
                }
                m_out.append('}');
            }
            m_out.append(']');
        }
        m_out.append('}');
        return EC_Normal;
    }

    OFCondition byToolkit(DcmElement& element)
    {
        m_stream.str(std::string());
        m_stream.clear();
        const OFCondition written = element.writeJson(m_stream, m_format);
        if (written.good()) {
            const std::string text = m_stream.str();
            m_out.append(text.data(), int(text.size()));
        }
        return written;
    }
};

} // namespace

namespace Qido {

QByteArray searchAnswerJson(const QVector<DcmDataset*>& datasets)
{
    QByteArray out;
    out.reserve(datasets.size() * 1024 + 2);
    out.append('[');
    AnswerWriter writer(out);
    for (DcmDataset* dataset : datasets) {
        const int end = out.size();
        if (end > 1)
            out.append(',');
        out.append('{');
        const OFCondition written = writer.members(*dataset);
        if (written.bad()) {
            Log::error(QStringLiteral("Search answer: a data set could not be written as JSON: ")
                           + QString::fromLatin1(written.text()),
                       LogRanks::root, -1);
            out.truncate(end);
            break;
        }
        out.append('}');
    }
    out.append(']');
    return out;
}

} // namespace Qido
