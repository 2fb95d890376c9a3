/*
 * Converts AE-title records to and from the JSON objects of the administration API. serialize
 * writes every field, turning the rights bit mask into four booleans and the transfer-syntax UID
 * into its name through the transfer-syntax cache. parse reverses both mappings and reports a
 * refused body through its ok flag. Both directions share one table of member names, so renaming a
 * member changes reading and writing together.
 */
#include "admin/AETitleSerializer.h"

#include "dicom/net/DicomTransferSyntaxCache.h"

namespace {
const QString ID = QStringLiteral("id");
const QString TITLE = QStringLiteral("title");
const QString DESCRIPTION = QStringLiteral("description");
const QString PREFERRED_TS = QStringLiteral("preferredTransferSyntax");
const QString ADDRESS_FIELD = QStringLiteral("address");
const QString PORT_FIELD = QStringLiteral("port");
const QString USE_TLS = QStringLiteral("useTlsPort");
const QString CERT_FILE = QStringLiteral("certFile");
const QString ALLOW_FIND = QStringLiteral("allowFind");
const QString ALLOW_GET = QStringLiteral("allowGet");
const QString ALLOW_STORE = QStringLiteral("allowStore");
const QString ALLOW_MWL = QStringLiteral("allowMwl");
// The kind member holds one of the two words below. parse compares it after lowering its case;
// serialize writes it as is.
const QString TYPE = QStringLiteral("type");
const QString TYPE_DICOM = QStringLiteral("dicom");
const QString TYPE_WADO = QStringLiteral("wado");
} // namespace

namespace AETitleSerializer {

QJsonObject serialize(const AETitle& title)
{
    // Any type other than the two known ones serializes as an empty string, which parse would
    // refuse.
    QString type;
    if (title.type == DICOM_PEER)
        type = TYPE_DICOM;
    else if (title.type == WEB_CLIENT)
        type = TYPE_WADO;
    return QJsonObject{
        {ID, title.id},
        {TITLE, title.aeTitle},
        {DESCRIPTION, title.description},
        {PREFERRED_TS, DicomTransferSyntaxCache::getInstance()->getTransferSyntaxName(title.preferredTransferSyntax)},
        {ADDRESS_FIELD, title.address},
        {PORT_FIELD, title.port},
        {USE_TLS, title.useTlsPort},
        {CERT_FILE, title.certificateFileName},
        {ALLOW_FIND, (title.rights & AETitle::RightFind) != 0},
        {ALLOW_GET, (title.rights & AETitle::RightGetMove) != 0},
        {ALLOW_STORE, (title.rights & AETitle::RightStore) != 0},
        {ALLOW_MWL, (title.rights & AETitle::RightMwl) != 0},
        {TYPE, type},
    };
}

AETitle parse(QJsonObject&& json, bool& ok, int id)
{
    ok = true;
    // toInt yields the default 0 for a missing member or a non-number, such as the string "7".
    // Such a body also takes the caller's id.
    int recordId = json.value(ID).toInt(0);
    if (recordId == 0)
        recordId = id;
    const QString syntax =
        DicomTransferSyntaxCache::getInstance()->getTransferSyntaxUID(json.value(PREFERRED_TS).toString());
    const QString title = json.value(TITLE).toString();
    const QString description = json.value(DESCRIPTION).toString();
    const QString certFile = json.value(CERT_FILE).toString();
    const QString address = json.value(ADDRESS_FIELD).toString();
    if (address.isEmpty()) {
        ok = false;
        return AETitle();
    }
    const int port = json.value(PORT_FIELD).toInt(0);
    const bool useTls = json.value(USE_TLS).toBool(false);
    const QJsonValue typeValue = json.value(TYPE);
    // A missing member is undefined, not null, so it is refused here. An explicit null passes on
    // as empty text and then fails the kind check below. "DICOM" or "Wado" pass once lowered.
    if (!typeValue.isNull() && !typeValue.isString()) {
        ok = false;
        return AETitle();
    }
    const QString typeText = typeValue.toString().toLower();
    AETitleType type;
    if (typeText == TYPE_DICOM) {
        type = DICOM_PEER;
    } else if (typeText == TYPE_WADO) {
        type = WEB_CLIENT;
    } else {
        ok = false;
        return AETitle();
    }
    // Each true flag sets its bit, and a missing or non-boolean flag counts as false. A body with
    // only allowFind and allowStore true gets RightFind | RightStore.
    const int rights = (json.value(ALLOW_FIND).toBool(false) ? AETitle::RightFind : 0)
                       | (json.value(ALLOW_GET).toBool(false) ? AETitle::RightGetMove : 0)
                       | (json.value(ALLOW_STORE).toBool(false) ? AETitle::RightStore : 0)
                       | (json.value(ALLOW_MWL).toBool(false) ? AETitle::RightMwl : 0);
    return AETitle(recordId, title, address, port, useTls, rights, type, syntax, description, certFile);
}

const QList<QString>& mandatoryFields()
{
    static const QList<QString> fields{ADDRESS_FIELD, TYPE};
    return fields;
}

} // namespace AETitleSerializer
