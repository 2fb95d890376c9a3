#include "dicomweb/ups/WorklistBodies.h"

#include "core/Log.h"
#include "dicom/io/DcmQIODeviceInputStream.h"
#include "dicom/io/DcmQIODeviceOutputStream.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcjson.h>

#include <QBuffer>
#include <QSharedPointer>

#include <sstream>

namespace WorklistBodies {

namespace {

const QString readerLabel = QStringLiteral("WorklistRequestProcessor::ProcessDicomFile: ");
const QString stateLabel = QStringLiteral("WorklistRequestProcessor::RetrieveMandatoryFieldsFromRawData: ");

// Reads a body into `file`; the error text is empty on success.
QString readBody(QByteArray& body, DcmFileFormat& file)
{
    auto buffer = QSharedPointer<QBuffer>::create(&body);
    if (!buffer->open(QIODevice::ReadOnly))
        return QStringLiteral("can't open buffer. Error: ") + buffer->errorString();
    DcmQIODeviceInputStream stream(buffer);
    file.transferInit();
    const OFCondition condition = file.read(stream, EXS_Unknown, EGL_noChange, 4096);
    file.transferEnd();
    if (condition.bad())
        return QStringLiteral("reading DICOM failed. Error: ") + QString::fromLatin1(condition.text());
    if (!file.getDataset() || file.getDataset()->card() == 0)
        return QStringLiteral("reading DICOM failed. Error: no data set");
    return QString();
}

} // namespace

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
    dataset.writeXML(stream, DCMTypes::XF_useNativeModel | DCMTypes::XF_encodeBase64);
    bytes = QByteArray::fromStdString(stream.str());
}

void decodeData(QByteArray& body, const QString& contentEncoding)
{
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
    if (uid.isEmpty()) {
        const char* sopInstanceUid = nullptr;
        if (file.getDataset()->findAndGetString(DCM_SOPInstanceUID, sopInstanceUid).good() && sopInstanceUid)
            uid = QString::fromLatin1(sopInstanceUid);
        else
            Log::warning(readerLabel + QStringLiteral("can't find UPS Instance UID in dataset"), LogRanks::wado);
    }
    return true;
}

bool RetrieveMandatoryFieldsFromRawData(QByteArray& body, const QString& contentEncoding, DcmFileFormat& file,
                                        QString& transactionUid, QString& procedureStepState)
{
    decodeData(body, contentEncoding);
    const QString error = readBody(body, file);
    if (!error.isEmpty()) {
        Log::error(stateLabel + error, LogRanks::wado);
        return false;
    }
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
    if (query.hasQueryItem(keyword))
        value = query.queryItemValue(keyword);
    if (query.hasQueryItem(digits))
        value = query.queryItemValue(digits);
}

} // namespace WorklistBodies
