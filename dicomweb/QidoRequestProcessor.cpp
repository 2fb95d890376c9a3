/*
 * Reads a QIDO-RS request's query string. The constructor picks out the fuzzy matching, include,
 * limit and offset parameters; every other item is a matching key. invalidParameter checks the
 * paging values and the date, time and modality values before a search. unsupportedKeys,
 * unknownIncludeFields and matchKeyTags report on the keys and include fields, and the translate
 * methods pass the matching items to the dataset parser. Each method parses request.url again
 * rather than caching the items.
 */
#include "dicomweb/QidoRequestProcessor.h"

#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/dataset/DcmTagsFactory.h"
#include "dicomweb/ContentTypes.h"
#include "http-server/Request.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QDate>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>

QidoRequestProcessor::QidoRequestProcessor(const Http::Request& request)
    : RequestProcessor(request)
{
    // Names match by prefix, so "limit2" also sets the limit. A repeated limit or offset keeps the
    // last value, and fuzzy matching turns on only for the exact value "true".
    for (const auto& item : queryItems()) {
        if (item.first.startsWith(QLatin1String("fuzzymatch")) && item.second == QLatin1String("true"))
            fuzzyMatching = true;
        if (item.first.startsWith(QLatin1String("includefield")))
            includeFields.append(item.second);
        if (item.first.startsWith(QLatin1String("limit")))
            limit = pagingValue(item.first, item.second);
        if (item.first.startsWith(QLatin1String("offset")))
            offset = pagingValue(item.first, item.second);
    }
}

// "-5" and "+5" fail the digit check, and "4294967296" passes it but overflows toUInt. Any failure
// returns 0 and records only the first message.
quint32 QidoRequestProcessor::pagingValue(const QString& name, const QString& value)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    bool ok = false;
    const quint32 number = value.toUInt(&ok, 10);
    if (!digits.match(value).hasMatch() || !ok) {
        if (pagingError.isEmpty())
            pagingError = QStringLiteral("%1 must be a non-negative integer below 4294967296, not \"%2\".")
                              .arg(name, value);
        return 0;
    }
    return number;
}

namespace {

enum class ValueKind { Date, Time, Modality };

struct CheckedKey
{
    DcmTagKey tag;
    ValueKind kind;
};

// The keys whose values reach the database as dates, times or code lists.
const CheckedKey checkedKeys[] = {
    {DCM_StudyDate, ValueKind::Date},
    {DCM_StudyTime, ValueKind::Time},
    {DCM_PerformedProcedureStepStartDate, ValueKind::Date},
    {DCM_PerformedProcedureStepStartTime, ValueKind::Time},
    {DCM_Modality, ValueKind::Modality},
    {DCM_ModalitiesInStudy, ValueKind::Modality},
};

// Names a key as the translations do: its eight digits or its keyword
// begin the name, whatever the case.
bool namesKey(const QString& name, const DcmTagKey& key)
{
    // The tag's hex digits are compared case-insensitively; StudyDate (0008,0020) gives
    // "00080020".
    const QString digits = QStringLiteral("%1%2")
                               .arg(key.getGroup(), 4, 16, QLatin1Char('0'))
                               .arg(key.getElement(), 4, 16, QLatin1Char('0'));
    if (name.startsWith(digits, Qt::CaseInsensitive))
        return true;
    DcmTag tag(key);
    const char* keyword = tag.getTagName();
    // The keyword is also a prefix test, so a name such as "StudyDate.x" still names StudyDate.
    return keyword && *keyword && name.startsWith(QLatin1String(keyword), Qt::CaseInsensitive);
}

// Digit by digit: parsing with a format string goes through the locale
// machinery on every request.
bool isDate(const QString& text)
{
    // A string of eight digits only passes when it is a real calendar day, so day 30 of month 02
    // fails.
    if (text.size() != 8)
        return false;
    int digits[8];
    for (int i = 0; i < 8; ++i) {
        const ushort c = text.at(i).unicode();
        if (c < '0' || c > '9')
            return false;
        digits[i] = c - '0';
    }
    const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    return QDate::isValid(year, digits[4] * 10 + digits[5], digits[6] * 10 + digits[7]);
}

bool isTime(const QString& text)
{
    // Accepts HH, HHMM or HHMMSS, with a 1 to 6 digit fraction only after the seconds; "24" and
    // "1260" fail.
    static const QRegularExpression form(
        QStringLiteral("^([01][0-9]|2[0-3])([0-5][0-9]([0-5][0-9](\\.[0-9]{1,6})?)?)?$"));
    return form.match(text).hasMatch();
}

// One value or a range "a-b", "-b", "a-" of values `single` accepts.
bool isRange(const QString& text, bool (*single)(const QString&))
{
    // "a-b" splits into two bounds, "-b" and "a-" into one empty bound and one filled bound, and a
    // lone "-" into two empty bounds, which is rejected. "a-b-c" yields three parts and is
    // rejected.
    const QStringList bounds = text.split(QLatin1Char('-'));
    if (bounds.size() == 1)
        return single(text);
    if (bounds.size() != 2 || (bounds[0].isEmpty() && bounds[1].isEmpty()))
        return false;
    return (bounds[0].isEmpty() || single(bounds[0])) && (bounds[1].isEmpty() || single(bounds[1]));
}

// Code strings (at most 16 letters, digits, blanks or underscores, with the
// "*" and "?" wildcards), several joined by "\\", "|" or ",".
bool isModalityList(const QString& text)
{
    static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9 _*?]{1,16}$"));
    static const QRegularExpression separators(QStringLiteral("[\\\\|,]"));
    // Empty parts, as in "CT,,MR" or a trailing ",", fail because a code needs at least one
    // character.
    for (const QString& value : text.split(separators)) {
        if (!code.match(value).hasMatch())
            return false;
    }
    return true;
}

// Paging, fuzzy matching and include parameters steer the search; the
// other items are matching keys.
bool isControl(const QString& name)
{
    static const QStringList controls{QStringLiteral("fuzzymatch"), QStringLiteral("includefield"),
                                      QStringLiteral("limit"), QStringLiteral("offset")};
    // The same prefix matching as the constructor, so "limitx" counts as a control.
    return std::any_of(controls.begin(), controls.end(),
                       [&name](const QString& control) { return name.startsWith(control); });
}

} // namespace

QString QidoRequestProcessor::invalidParameter() const
{
    // A paging error is reported before any key value is checked.
    if (!pagingError.isEmpty())
        return pagingError;
    for (const auto& item : matchingItems()) {
        for (const CheckedKey& key : checkedKeys) {
            // The first checked key that the name names decides the check, and the break after it
            // skips the rest.
            if (!namesKey(item.first, key.tag))
                continue;
            bool valid = false;
            QString form;
            switch (key.kind) {
            case ValueKind::Date:
                valid = isRange(item.second, isDate);
                form = QStringLiteral("a date YYYYMMDD or a range of dates");
                break;
            case ValueKind::Time:
                valid = isRange(item.second, isTime);
                form = QStringLiteral("a time HHMMSS.FFFFFF or a range of times");
                break;
            case ValueKind::Modality:
                valid = isModalityList(item.second);
                form = QStringLiteral("one or more modality codes");
                break;
            }
            if (!valid)
                return QStringLiteral("%1 must be %2, not \"%3\".").arg(item.first, form, item.second);
            break;
        }
    }
    return QString();
}

QStringList QidoRequestProcessor::unsupportedKeys(bool study, bool series, bool instance) const
{
    QStringList names;
    for (const auto& item : matchingItems()) {
        // Controls are never reported as unsupported.
        if (isControl(item.first))
            continue;
        // Each item is translated on its own, so one unknown key cannot hide another. A key counts
        // as known if any enabled level translates it to something non-empty; with all three
        // levels off, every non-control item is reported.
        const QList<QPair<QString, QString>> one{item};
        const bool known = (study && !DcmDatasetParser::translateIeStudyAttributes(one).isEmpty())
                           || (series && !DcmDatasetParser::translateIeSeriesAttributes(one).isEmpty())
                           || (instance && !DcmDatasetParser::translateIeImageAttributes(one).isEmpty());
        if (!known)
            names.append(item.first);
    }
    return names;
}

// Items are split first and decoded afterwards, so that an encoded "&" or
// "=" stays part of the value it belongs to.
QList<QPair<QString, QString>> QidoRequestProcessor::queryItems() const
{
    return QUrlQuery(request.url).queryItems(QUrl::FullyDecoded);
}

QList<QPair<QString, QString>> QidoRequestProcessor::matchingItems() const
{
    QList<QPair<QString, QString>> items = queryItems();
    // Matching keys with an empty value are dropped; controls stay even when they are empty, so
    // the translate methods receive them too.
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const QPair<QString, QString>& item) {
                                   return item.second.isEmpty() && !isControl(item.first);
                               }),
                items.end());
    return items;
}

Wado::PayloadType QidoRequestProcessor::selectAcceptType(bool& ok) const
{
    // A list that names neither type still gets DICOM JSON, the answer
    // every search client reads.
    Wado::PayloadType payload = RequestProcessor::selectAcceptType(QString(), acceptHeaderOf(request), ok);
    // On the retry the Accept list is ignored; `ok` ends as that second call leaves it.
    if (!ok)
        payload = RequestProcessor::selectAcceptType(QString(), QString(), ok);
    return payload;
}

bool QidoRequestProcessor::includeTagOf(const QString& value, DcmTag& tag)
{
    // Eight hex digits, in either case.
    static const QRegularExpression hexTag(QStringLiteral("^[0-9A-F]{%1}$").arg(8),
                                           QRegularExpression::CaseInsensitiveOption);
    // Only the last dot-separated part is tested as hex, so "00081030.0020000D" yields
    // (0020,000D). A keyword lookup, by contrast, uses the whole value.
    const QString last = value.split(QLatin1Char('.')).last();
    if (hexTag.match(last).hasMatch()) {
        tag = DcmTag(Uint16(last.left(4).toUInt(nullptr, 16)), Uint16(last.right(4).toUInt(nullptr, 16)));
        return true;
    }
    // Reset before the lookup, so a failed lookup leaves a default tag.
    tag = DcmTag();
    return DcmTag::findTagFromName(value.toLocal8Bit().constData(), tag).good();
}

QVector<DcmTag> QidoRequestProcessor::getIncludefieldsTags() const
{
    // "all" anywhere in the list yields the study set, and every other field is ignored.
    if (includeFields.contains(QLatin1String("all")))
        return DcmTagsFactory::getIncludefieldsTagsForStudy();
    QVector<DcmTag> tags;
    tags.reserve(includeFields.size());
    for (const QString& value : includeFields) {
        DcmTag tag;
        // An unreadable field becomes a default tag, so the result keeps one entry per include
        // field, in order.
        tags.append(includeTagOf(value, tag) ? tag : DcmTag());
    }
    return tags;
}

QVector<DcmTag> QidoRequestProcessor::matchKeyTags() const
{
    QVector<DcmTag> tags;
    // Unlike matchingItems, keys with empty values count here. Duplicates are kept once, in order
    // of first appearance.
    for (const auto& item : queryItems()) {
        DcmTag tag;
        if (isControl(item.first) || !includeTagOf(item.first.split(QLatin1Char('.')).last(), tag))
            continue;
        const bool known = std::any_of(tags.begin(), tags.end(),
                                       [&tag](const DcmTag& other) { return DcmTagKey(other) == DcmTagKey(tag); });
        if (!known)
            tags.append(tag);
    }
    return tags;
}

QStringList QidoRequestProcessor::unknownIncludeFields() const
{
    QStringList names;
    for (const QString& value : includeFields) {
        DcmTag tag;
        // "all" is never reported as unknown.
        if (value != QLatin1String("all") && !includeTagOf(value, tag))
            names.append(value);
    }
    return names;
}

QString QidoRequestProcessor::retrieveURL() const
{
    // The Host header, port included, is used as given; without it a fixed loopback address is
    // used.
    const QString host = request.headers.getHeaderValue(QStringLiteral("host"));
    if (host.isEmpty())
        return QStringLiteral("http://127.0.0.1:8080");
    return QStringLiteral("http://") + host;
}

DicomValuesHolder QidoRequestProcessor::translateStudyAttributes() const
{
    // Gets the filtered items from matchingItems, so controls are still among them.
    return DcmDatasetParser::translateIeStudyAttributes(matchingItems());
}

DicomValuesHolder QidoRequestProcessor::translateSeriesAttributes() const
{
    return DcmDatasetParser::translateIeSeriesAttributes(matchingItems());
}

DicomValuesHolder QidoRequestProcessor::translateInstanceAttributes() const
{
    return DcmDatasetParser::translateIeImageAttributes(matchingItems());
}

DicomValuesHolder QidoRequestProcessor::translateWorklistAttributes() const
{
    return DcmDatasetParser::translateIeWorklistAttributes(matchingItems());
}
