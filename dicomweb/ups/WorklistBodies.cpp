/*
 * Converts UPS worklist bodies between the wire and the toolkit. It reads a DICOM body, optionally
 * base64-encoded, or a DICOM JSON body into a data set. It writes a data set back as DICOM, JSON
 * or XML bytes and picks an attribute's value from URL query items. The JSON reader walks objects
 * recursively, making one element per member and one item per sequence value, under a depth cap.
 */
#include "dicomweb/ups/WorklistBodies.h"

#include "core/Log.h"
#include "dicom/dataset/PersonNameXml.h"
#include "dicom/io/DcmQIODeviceInputStream.h"
#include "dicom/io/DcmQIODeviceOutputStream.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcjson.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSharedPointer>

#include <sstream>

namespace WorklistBodies {

namespace {

const QString readerLabel = QStringLiteral("WorklistRequestProcessor::ProcessDicomFile: ");
const QString stateLabel = QStringLiteral("WorklistRequestProcessor::RetrieveMandatoryFieldsFromRawData: ");

// Reads a body into `file`; the error text is empty on success.
QString readBody(QByteArray& body, DcmFileFormat& file)
{
    // QBuffer reads `body` in place, so the body must stay unchanged while the stream reads it.
    auto buffer = QSharedPointer<QBuffer>::create(&body);
    if (!buffer->open(QIODevice::ReadOnly))
        return QStringLiteral("can't open buffer. Error: ") + buffer->errorString();
    DcmQIODeviceInputStream stream(buffer);
    file.transferInit();
    const OFCondition condition = file.read(stream, EXS_Unknown, EGL_noChange, 4096);
    file.transferEnd();
    if (condition.bad())
        return QStringLiteral("reading DICOM failed. Error: ") + QString::fromLatin1(condition.text());
    // A read that succeeds but yields no elements, as an empty body does, is still an error.
    if (!file.getDataset() || file.getDataset()->card() == 0)
        return QStringLiteral("reading DICOM failed. Error: no data set");
    return QString();
}

// One DICOM JSON value as the text the toolkit's elements read: multiple
// values joined by "\\", a person name's groups by "=".
bool valueText(const QJsonValue& value, QString& text)
{
    if (value.isString()) {
        text = value.toString();
        return true;
    }
    if (value.isDouble()) {
        // Seventeen significant digits let a double read back exactly: 2 gives "2", and 0.1 gives
        // "0.10000000000000001".
        text = QString::number(value.toDouble(), 'g', 17);
        return true;
    }
    if (value.isNull()) {
        text.clear();
        return true;
    }
    // A person name object such as {"Alphabetic":"A^B","Phonetic":"C"} becomes "A^B==C". Trailing
    // empty groups are dropped, so an Alphabetic group alone gives "A^B" with no "=".
    if (value.isObject()) {
        const QJsonObject name = value.toObject();
        QStringList groups{name.value(QStringLiteral("Alphabetic")).toString(),
                           name.value(QStringLiteral("Ideographic")).toString(),
                           name.value(QStringLiteral("Phonetic")).toString()};
        while (!groups.isEmpty() && groups.last().isEmpty())
            groups.removeLast();
        text = groups.join(QLatin1Char('='));
        return true;
    }
    return false;
}

bool readJsonItem(const QJsonObject& object, DcmItem& item, int depth);

bool readJsonElement(const QString& key, const QJsonObject& member, DcmItem& item, int depth)
{
    bool groupOk = false, elementOk = false;
    // The key must be exactly eight hex digits: "00100020" gives group 0x0010 and element 0x0020.
    // The size is checked after parsing, before either value is used.
    const Uint16 group = Uint16(key.leftRef(4).toUInt(&groupOk, 16));
    const Uint16 element = Uint16(key.midRef(4).toUInt(&elementOk, 16));
    if (key.size() != 8 || !groupOk || !elementOk)
        return false;
    DcmTag tag(group, element);
    const QString vr = member.value(QStringLiteral("vr")).toString();
    const DcmVR vrOf(vr.toLatin1().constData());
    // The VR must be exactly two letters the toolkit knows. The tag takes this VR, not its
    // dictionary one.
    if (vrOf.getEVR() == EVR_UNKNOWN || vr.size() != 2)
        return false;
    tag.setVR(vrOf);
    const QJsonArray values = member.value(QStringLiteral("Value")).toArray();
    if (vrOf.getEVR() == EVR_SQ) {
        auto* sequence = new DcmSequenceOfItems(tag);
        for (const QJsonValue& value : values) {
            auto* child = new DcmItem();
            // Each item is appended before it is filled, so deleting the sequence on failure also
            // frees the half-read item.
            sequence->append(child);
            if (!value.isObject() || !readJsonItem(value.toObject(), *child, depth + 1)) {
                delete sequence;
                return false;
            }
        }
        // If the insert fails, the item did not take the sequence, so it is deleted here.
        if (item.insert(sequence, OFTrue).bad()) {
            delete sequence;
            return false;
        }
        return true;
    }
    DcmElement* created = nullptr;
    if (DcmItem::newDicomElementWithVR(created, tag).bad() || !created)
        return false;
    OFCondition put = EC_Normal;
    // InlineBinary is base64 and is stored as raw bytes. Otherwise the values are joined by a
    // backslash, the toolkit's separator, so ["A","B"] becomes "A\B".
    if (member.contains(QStringLiteral("InlineBinary"))) {
        const QByteArray bytes = QByteArray::fromBase64(member.value(QStringLiteral("InlineBinary")).toString().toLatin1());
        put = created->putUint8Array(reinterpret_cast<const Uint8*>(bytes.constData()), Uint32(bytes.size()));
    } else {
        QStringList texts;
        for (const QJsonValue& value : values) {
            QString text;
            if (!valueText(value, text)) {
                delete created;
                return false;
            }
            texts.append(text);
        }
        put = created->putString(texts.join(QLatin1Char('\\')).toUtf8().constData());
    }
    // Once inserted, the element belongs to the item. Before that, every failure path deletes it
    // here.
    if (put.bad() || item.insert(created, OFTrue).bad()) {
        delete created;
        return false;
    }
    return true;
}

// Fails on the first member that is not an object or cannot be read, leaving members read before
// it in `item`. The top level is depth 0 and each sequence item is one deeper, so items nested up
// to 16 levels are read.
bool readJsonItem(const QJsonObject& object, DcmItem& item, int depth)
{
    // Nesting beyond any real data set is refused rather than followed.
    if (depth > 16)
        return false;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isObject() || !readJsonElement(it.key(), it.value().toObject(), item, depth))
            return false;
    }
    return true;
}

} // namespace

bool retrieveDatasetFromJson(const QByteArray& body, DcmDataset& dataset)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    QJsonObject object;
    // Only one object, or an array holding exactly one object, is accepted. Invalid JSON yields a
    // null document and is refused here.
    if (document.isObject())
        object = document.object();
    else if (document.isArray() && document.array().size() == 1 && document.array().first().isObject())
        object = document.array().first().toObject();
    else {
        Log::warning(readerLabel + QStringLiteral("the body is not one DICOM JSON object"), LogRanks::wado);
        return false;
    }
    // An empty object such as {} is refused as well. A failure part way through may leave elements
    // already read in `dataset`.
    if (object.isEmpty() || !readJsonItem(object, dataset, 0)) {
        Log::warning(readerLabel + QStringLiteral("the body is not a readable DICOM JSON data set"), LogRanks::wado);
        return false;
    }
    return true;
}

void retrieveDicomResponse(DcmDataset& dataset, QByteArray& bytes)
{
    auto buffer = QSharedPointer<QBuffer>::create(&bytes);
    if (!buffer->open(QIODevice::WriteOnly)) {
        Log::error(QStringLiteral("WorklistRequestProcessor: can't open buffer. Error: ") + buffer->errorString(),
                   LogRanks::wado);
        return;
    }
    DcmQIODeviceOutputStream stream(buffer);
    dataset.transferInit();
    dataset.write(stream, dataset.getCurrentXfer(), EET_ExplicitLength, nullptr);
    dataset.transferEnd();
}

void retrieveJsonResponse(DcmDataset& dataset, QByteArray& bytes)
{
    std::stringstream stream;
    DcmJsonFormatPretty format(OFTrue);
    dataset.writeJson(stream, format);
    // The toolkit writes the members without the braces of their object.
    bytes = "{\n" + QByteArray::fromStdString(stream.str()) + "\n}";
}

void retrieveXmlResponse(DcmDataset& dataset, QByteArray& bytes)
{
    std::stringstream stream;
    PersonNameXml::prepare(dataset);
    dataset.writeXML(stream, DCMTypes::XF_useNativeModel | DCMTypes::XF_encodeBase64);
    bytes = QByteArray::fromStdString(stream.str());
}

void decodeData(QByteArray& body, const QString& contentEncoding)
{
    // Only "base64", in any case, is decoded. Any other encoding, or none, leaves the body as it
    // came.
    if (contentEncoding.compare(QLatin1String("base64"), Qt::CaseInsensitive) == 0)
        body = QByteArray::fromBase64(body);
}

bool retrieveDicomFileFromRawData(QByteArray& body, const QString& contentEncoding, QString& uid,
                                  DcmFileFormat& file)
{
    decodeData(body, contentEncoding);
    const QString error = readBody(body, file);
    if (!error.isEmpty()) {
        Log::warning(readerLabel + error, LogRanks::wado);
        return false;
    }
    // A uid already given is kept. Only an empty one is filled from the SOP Instance UID, and a
    // missing UID is logged without failing the read.
    if (uid.isEmpty()) {
        const char* sopInstanceUid = nullptr;
        if (file.getDataset()->findAndGetString(DCM_SOPInstanceUID, sopInstanceUid).good() && sopInstanceUid)
            uid = QString::fromLatin1(sopInstanceUid);
        else
            Log::warning(readerLabel + QStringLiteral("can't find UPS Instance UID in dataset"), LogRanks::wado);
    }
    return true;
}

bool RetrieveMandatoryFieldsFromRawData(QByteArray& body, const QString& contentEncoding, bool json,
                                        DcmFileFormat& file, QString& transactionUid, QString& procedureStepState)
{
    if (json) {
        // A JSON body is parsed as it is; the content encoding applies only to a DICOM body.
        if (!retrieveDatasetFromJson(body, *file.getDataset()))
            return false;
    } else {
        decodeData(body, contentEncoding);
        const QString error = readBody(body, file);
        if (!error.isEmpty()) {
            Log::error(stateLabel + error, LogRanks::wado);
            return false;
        }
    }
    // Both attributes are required. The outputs are set only after both are found, so a failure
    // leaves them unchanged.
    OFString transaction;
    if (file.getDataset()->findAndGetOFString(DCM_TransactionUID, transaction).bad()) {
        Log::error(stateLabel + QStringLiteral("can't find Transaction UID in dataset"), LogRanks::wado);
        return false;
    }
    OFString state;
    if (file.getDataset()->findAndGetOFString(DCM_ProcedureStepState, state).bad()) {
        Log::error(stateLabel + QStringLiteral("can't find Procedure Step State in dataset"), LogRanks::wado);
        return false;
    }
    transactionUid = QString::fromUtf8(transaction.c_str());
    procedureStepState = QString::fromUtf8(state.c_str());
    return true;
}

void retrieveUrlParam(const QUrlQuery& query, const DcmTagKey& tag, QString& value)
{
    const QString keyword = QString::fromLatin1(DcmTag(tag).getTagName());
    const QString digits = QStringLiteral("%1%2")
                               .arg(tag.getGroup(), 4, 16, QLatin1Char('0'))
                               .arg(tag.getElement(), 4, 16, QLatin1Char('0'));
    // The attribute may be named by keyword or by eight lowercase hex digits, such as "PatientID"
    // or "00100020". The digits are read last and win when both are present. With neither present,
    // `value` stays unchanged.
    if (query.hasQueryItem(keyword))
        value = query.queryItemValue(keyword);
    if (query.hasQueryItem(digits))
        value = query.queryItemValue(digits);
}

} // namespace WorklistBodies
