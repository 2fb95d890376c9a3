#include "dicomweb/qido/SearchAnswerJson.h"

#include "core/Log.h"
#include "database/archive/Study.h"
#include "dicom/dataset/DcmDatasetParser.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcjson.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <memory>
#include <sstream>
#include <vector>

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

    // A tag as one number, group then element, as the answer's keys spell it.
    static Uint32 keyOf(const DcmTagKey& tag) { return (Uint32(tag.getGroup()) << 16) | tag.getElement(); }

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

    // A value the toolkit would write as it stands: not empty, no padding to
    // strip at either end.
    static bool plainText(const char* value, Uint32 length)
    {
        if (length == 0)
            return false;
        const auto padding = [](char c) { return c == ' ' || c == '\0'; };
        return !padding(value[0]) && !padding(value[length - 1]);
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

    // Writes a value of a text, person name or integer VR when it is plain
    // (see above), and nothing otherwise: `vr` names the VR, `form` is its
    // form. An empty value is plain.
    bool plain(Uint32 key, const char* vr, Form form, const char* value, Uint32 length)
    {
        if (length == 0) {
            opener(key, vr);
            m_out.append('}');
            return true;
        }
        bool isPlain = false;
        switch (form) {
        case Form::Text:
            isPlain = plainText(value, length);
            break;
        case Form::MultiText:
            isPlain = plainValues(value, length);
            break;
        case Form::PersonName:
            isPlain = plainName(value, length);
            break;
        case Form::Integer:
            isPlain = plainInteger(value, length);
            break;
        default:
            break;
        }
        if (!isPlain)
            return false;
        opener(key, vr);
        m_out.append(",\"Value\":[");
        if (form == Form::Integer) {
            m_out.append(value, int(length));
        } else if (form == Form::PersonName) {
            m_out.append("{\"Alphabetic\":");
            quoted(value, length);
            m_out.append('}');
        } else if (form == Form::MultiText) {
            // Each value of the list, quoted on its own.
            everyValue(value, length, [this](const char* one, Uint32 size, bool first) {
                if (!first)
                    m_out.append(',');
                quoted(one, size);
                return true;
            });
        } else {
            quoted(value, length);
        }
        m_out.append("]}");
        return true;
    }

private:
    QByteArray& m_out;
    DcmJsonFormatCompact m_format{OFFalse};
    std::ostringstream m_stream;

    // Values of a VR that may have several, split at the delimiter: each
    // plain text (so none empty).
    static bool plainValues(const char* value, Uint32 length)
    {
        return everyValue(value, length, [](const char* one, Uint32 size, bool) { return plainText(one, size); });
    }

    // Calls `each` with every value of a list split at its delimiter (and
    // whether it is the first) while `each` answers true; answers whether it
    // always did.
    template <typename Each>
    static bool everyValue(const char* value, Uint32 length, Each each)
    {
        Uint32 start = 0;
        for (Uint32 i = 0; i <= length; ++i) {
            if (i < length && value[i] != '\\')
                continue;
            if (!each(value + start, i - start, start == 0))
                return false;
            start = i + 1;
        }
        return true;
    }

    void opener(Uint32 key, const char* vr)
    {
        static const char hex[] = "0123456789ABCDEF";
        char text[30] = {'"'};
        for (int i = 0; i < 8; ++i)
            text[1 + i] = hex[(key >> (28 - 4 * i)) & 0xF];
        m_out.append(text, 9);
        m_out.append("\":{\"vr\":\"");
        m_out.append(vr);
        m_out.append('"');
    }

    void opener(DcmElement& element)
    {
        const DcmTag& tag = element.getTag();
        opener(keyOf(tag), tag.getVR().getValidVRName());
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
                const DcmTag& tag = element.getTag();
                if (plain(keyOf(tag), tag.getVR().getValidVRName(), form, value, length))
                    return EC_Normal;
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

// One attribute of a study's answer without included attributes.
struct StudyAttribute
{
    Uint32 key;
    const char* vr;
    AnswerWriter::Form form;
    // A UID, which the toolkit rewrites as it is put into a data set when it
    // holds spaces or starts with '=' (a UID's name).
    bool uid;
    QString (*text)(const Study&, const QString& baseUrl);
};

// The attributes fillResponseDataset gives a study, in the order of their
// tags, which is the order of the data set's elements.
const std::vector<StudyAttribute>& studyAttributes()
{
    using Text = QString (*)(const Study&, const QString&);
    static const std::vector<StudyAttribute> attributes = [] {
        const auto of = [](const DcmTagKey& key, Text text) {
            const DcmTag tag(key);
            return StudyAttribute{AnswerWriter::keyOf(key), tag.getVR().getValidVRName(),
                                  AnswerWriter::formOf(tag.getEVR()), tag.getEVR() == EVR_UI, text};
        };
        return std::vector<StudyAttribute>{
            of(DCM_StudyDate, [](const Study& s, const QString&) { return s.getStudyDate(); }),
            of(DCM_StudyTime, [](const Study& s, const QString&) { return s.getStudyTime(); }),
            of(DCM_AccessionNumber, [](const Study& s, const QString&) { return s.getAccessionNumber(); }),
            of(DCM_ModalitiesInStudy, [](const Study& s, const QString&) { return s.getModalities(); }),
            of(DCM_ReferringPhysicianName, [](const Study& s, const QString&) { return s.getPhysicianName(); }),
            of(DCM_RetrieveURL,
               [](const Study& s, const QString& baseUrl) {
                   return DcmDatasetParser::buildRetrieveUrl(s.getStudyInstanceUid(), baseUrl, QString(), QString(),
                                                             QString());
               }),
            of(DCM_PatientName, [](const Study& s, const QString&) { return s.getPatientName(); }),
            of(DCM_PatientID, [](const Study& s, const QString&) { return s.getPatientId(); }),
            of(DCM_PatientBirthDate, [](const Study& s, const QString&) { return s.getPatientBirthDate(); }),
            of(DCM_PatientSex, [](const Study& s, const QString&) { return s.getPatientSex(); }),
            of(DCM_StudyInstanceUID, [](const Study& s, const QString&) { return s.getStudyInstanceUid(); }),
            of(DCM_StudyID, [](const Study& s, const QString&) { return s.getStudyId(); }),
            of(DCM_NumberOfStudyRelatedSeries,
               [](const Study& s, const QString&) { return QString::number(s.getSeriesCount()); }),
            of(DCM_NumberOfStudyRelatedInstances,
               [](const Study& s, const QString&) { return QString::number(s.getInstanceCount()); }),
        };
    }();
    return attributes;
}

// Writes the members of a study's answer straight from the record when every
// value is plain printable ASCII, and answers false having written nothing
// otherwise: text beyond ASCII names its character set in the answer, and
// other values are normalised by the toolkit, both through a data set.
bool plainStudyMembers(AnswerWriter& writer, QByteArray& out, const Study& study, const QString& baseUrl)
{
    const int start = out.size();
    QByteArray bytes;
    for (const StudyAttribute& attribute : studyAttributes()) {
        const QString text = attribute.text(study, baseUrl);
        bytes.resize(text.size());
        for (int i = 0; i < text.size(); ++i) {
            const ushort c = text.at(i).unicode();
            const bool plainCharacter =
                attribute.uid ? (c >= '0' && c <= '9') || c == '.' : c >= 0x20 && c <= 0x7e;
            if (!plainCharacter) {
                out.truncate(start);
                return false;
            }
            bytes[i] = char(c);
        }
        if (out.size() > start)
            out.append(',');
        if (!writer.plain(attribute.key, attribute.vr, attribute.form, bytes.constData(), Uint32(bytes.size()))) {
            out.truncate(start);
            return false;
        }
    }
    return true;
}

// The answer array of `items`, `members` writing the members of each. An
// item that cannot be written ends the array there (logged).
template <typename Item, typename Members>
QByteArray answerArray(const QVector<Item*>& items, Members members)
{
    QByteArray out;
    out.reserve(items.size() * 1024 + 2);
    out.append('[');
    AnswerWriter writer(out);
    for (Item* item : items) {
        const int end = out.size();
        if (end > 1)
            out.append(',');
        out.append('{');
        const OFCondition written = members(writer, out, *item);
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

} // namespace

namespace Qido {

QByteArray searchAnswerJson(const QVector<DcmDataset*>& datasets)
{
    return answerArray(datasets,
                       [](AnswerWriter& writer, QByteArray&, DcmDataset& dataset) { return writer.members(dataset); });
}

QByteArray studySearchAnswerJson(const QVector<Study*>& studies, const QString& baseUrl)
{
    return answerArray(studies, [&baseUrl](AnswerWriter& writer, QByteArray& out, Study& study) -> OFCondition {
        if (plainStudyMembers(writer, out, study, baseUrl))
            return EC_Normal;
        DcmDataset* filled = nullptr;
        DcmDatasetParser::fillResponseDataset(&filled, study, baseUrl, {});
        const std::unique_ptr<DcmDataset> dataset(filled);
        return writer.members(*dataset);
    });
}

} // namespace Qido
