/*
 * Serves the module settings: database, DICOM, HTTP, DICOMweb, maintenance state, notifications,
 * SMTP, AMQP and HL7 hosts. Each GET builds JSON from the settings singletons. Each change reads
 * its body through readJsonBody, tests every member, and builds a QVariantHash keyed by
 * SettingsKeys. It writes that hash through writeGroupsAtomically, except the HTTP port, and
 * answers with the fresh GET form. Stored passwords go out as REDACTED and are kept when that
 * marker comes back. HL7 additions and changes share decodeHost, and additions run one at a time
 * under hostAdditionMutex.
 */
#include "admin/ModulesSettingsRequestProcessor.h"

#include "admin/SettingsChecks.h"
#include "amqp/Utils.h"
#include "core/Crypter.h"
#include "core/DatabaseSettings.h"
#include "core/LogRanks.h"
#include "core/SqlConnection.h"
#include "email/Client.h"
#include "events/EmailSender.h"
#include "events/SubscriptionManager.h"
#include "events/TestEmailEvent.h"
#include "hl7/service/Hl7SendQueue.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ExchangeSettings.h"
#include "settings/HL7Settings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/ServerState.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsKeys.h"
#include "settings/SmtpSettings.h"
#include "settings/Validator.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

const QString AE_TITLE = QStringLiteral("aeTitle");
const QString USER = QStringLiteral("user");
const QString NAME = QStringLiteral("name");
const QString PASSWORD = QStringLiteral("password");
const QString NOTIFY_THRESOLD = QStringLiteral("notifyThresold");
const QString DEFAULT_EMAIL = QStringLiteral("defaultEmail");
const QString CONNECTION_TYPE = QStringLiteral("connectionType");
const QString CONFIGURED = QStringLiteral("configured");
const QString ENABLED = QStringLiteral("enabled");
const QString URL = QStringLiteral("url");
const QString CHANNEL = QStringLiteral("channel");
// Prefix joined to an email address to form a subscription target.
const QString EMAIL = QStringLiteral("email://");

namespace JSON_DB_Const {
const QString DRIVER_NAME = QStringLiteral("driverType");
const QString MAX_CONNECTION = QStringLiteral("maxConnectionNumber");
const QString DB_SETTINGS_PATH = QStringLiteral("dbSettingsLocation");
} // namespace JSON_DB_Const

namespace JSON_DICOM_Const {
const QString ACTIVATE_STORE_SERVICE = QStringLiteral("activateStoreService");
const QString STORE_SERVICE_PORT = QStringLiteral("storeServicePort");
const QString ACTIVATE_SECURE_STORE_SERVICE = QStringLiteral("activateSecureStoreService");
const QString SECURE_STORE_SERVICE_PORT = QStringLiteral("secureStoreServicePort");
const QString FREE_DISK_SPACE_LIMIT = QStringLiteral("freeDiskSpaceLimit");
const QString DCM_TEMPORARY_FOLDER = QStringLiteral("dcmTemporaryFolder");
const QString ACTIVATE_MWL_SERVICE = QStringLiteral("activateMwlService");
const QString MWL_SERVICE_PORT = QStringLiteral("mwlServicePort");
const QString ACTIVATE_SECURE_MWL_SERVICE = QStringLiteral("activateSecureMwlService");
const QString SECURE_MWL_SERVICE_PORT = QStringLiteral("secureMwlServicePort");
const QString ACCEPT_ASSOCIATION_FROM_ANY = QStringLiteral("acceptAssociationFromAny");
const QString CROP_TAGS_VALUE_TO_STANDARD = QStringLiteral("cropTagsValueToStandard");
const QString GARBAGE_COLLECTOR_TIMEOUT = QStringLiteral("garbageCollectorTimeout");
const QString DISK_FREE_SPACE_CHECK_TIMEOUT = QStringLiteral("diskFreeSpaceCheckTimeout");
const QString OVERWRITE_EXIST_EXAM = QStringLiteral("overwriteExistExam");
const QString AUTOREMOVE_BY_STORAGE_TASK_COUNT = QStringLiteral("autoremoveByStorageTaskCount");
} // namespace JSON_DICOM_Const

namespace JSON_HTTP_Const {
const QString ACTIVATE_HTTP_SERVICE = QStringLiteral("activateHttpService");
const QString HTTP_PORT = QStringLiteral("httpPort");
} // namespace JSON_HTTP_Const

namespace JSON_WADO_Const {
const QString ACTIVATE_WADO = QStringLiteral("activateWado");
const QString WADO_STUDY_SERVICE_PORT = QStringLiteral("wadoStudyServicePort");
} // namespace JSON_WADO_Const

namespace JSON_HL7_Const {
const QString HOST_COUNT = QStringLiteral("hostCount");
const QString HOSTS = QStringLiteral("hl7hosts");
const QString HOST_ID = QStringLiteral("id");
const QString ENABLED = QStringLiteral("enabled");
const QString DESCRIPTION = QStringLiteral("description");
const QString SERVICE_IDENTIFICATOR = QStringLiteral("serviceIdentificator");
const QString EXTERNAL_CLIENTS_IDENTIFICATORS = QStringLiteral("externalClientsIdentificators");
const QString ENCODING = QStringLiteral("encoding");
const QString UNICODE_INTERPRITATION = QStringLiteral("unicodeInterpritation");
const QString START_BYTE = QStringLiteral("startBlock");
const QString END_BYTE = QStringLiteral("endBlock");
const QString SEGMENT_SEPARATOR = QStringLiteral("segmentSeparator");
const QString HL7_VERSION = QStringLiteral("hl7Version");
const QString CONNECTION_TYPE = QStringLiteral("connectionType");
const QString HOST_IP = QStringLiteral("ip");
const QString PORT = QStringLiteral("port");
const QString SEND_COMPLETE_TIMEOUT = QStringLiteral("timeoutSendDoneAftreLastReceivingDicom");
const QString INCOMING = QStringLiteral("incoming");
const QString OUTGOING = QStringLiteral("outgoing");
const QString ADT = QStringLiteral("adt");
const QString OMG = QStringLiteral("omg");
const QString OMI = QStringLiteral("omi");
const QString ORM = QStringLiteral("orm");
const QString ORU = QStringLiteral("oru");
const QString SIU = QStringLiteral("siu");
const QString CONNECTION_TYPE_CLIENT = QStringLiteral("TCP/IP Client");
const QString CONNECTION_TYPE_SERVER = QStringLiteral("TCP/IP Server");
const QString CONNECTION_TYPE_UNKNOWN = QStringLiteral("Unknown");
} // namespace JSON_HL7_Const

namespace {

// What a GET shows in place of a stored password; a change that sends it
// back unaltered keeps the stored password.
const QString REDACTED = QStringLiteral("<redacted>");

QString shownPassword(const QString& password)
{
    // An empty stored password is shown as empty, so the client can tell that none is set; any
    // other password shows the REDACTED marker.
    return password.isEmpty() ? QString(QLatin1String("")) : REDACTED;
}

// The body object of a settings change after the content-type test (415) and
// the required members (400, with the parser's text for a missing member).
bool readJsonBody(const Http::Request& request, const QList<QString>& required, QJsonObject& body,
                  Http::ResponseData& answer)
{
    // Any other content type answers 415 without the body being parsed.
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationJSon)) {
        answer = Http::unsupportedMediaType();
        return false;
    }
    Http::ResponseData parsed;
    // getRequestJson writes its own answer into parsed; a code other than Ok goes back to the
    // client unchanged, e.g. a 400 naming a missing member.
    body = Http::getRequestJson(request, required, &parsed);
    if (parsed.code != Http::Ok) {
        answer = std::move(parsed);
        return false;
    }
    return true;
}

// A JSON number read as the API reads numbers (0 when it is not whole or does
// not fit an int), within [minimum, maximum].
bool numberIn(const QJsonValue& value, int minimum, int maximum, int& number)
{
    // A string such as "8080" is refused, while 8080.5 or 3e10 reads as 0 and is then tested
    // against the range as 0.
    if (!value.isDouble())
        return false;
    number = value.toInt(0);
    return number >= minimum && number <= maximum;
}

bool isPort(const QJsonValue& value, int& port)
{
    return numberIn(value, 1, 65535, port);
}

// Writes groups' values in one transaction. On a failure the transaction is
// rolled back and the groups read the table again, so the running values
// stay those of the table.
bool writeGroupsAtomically(const QList<QPair<BaseSettings*, QVariantHash>>& writes)
{
    QSharedPointer<SqlConnection> connection(new SqlConnection);
    // Each call opens its own SqlConnection; if it is not open or the transaction does not start,
    // false comes back before any group is touched, so nothing needs reloading.
    if (!connection->isOpen() || !connection->startTransaction())
        return false;
    for (const auto& write : writes) {
        // Every group updates through the same connection, so all of them join the one
        // transaction.
        if (!write.first->updateListOfSettings(write.second, connection, true)) {
            connection->rollbackTransaction();
            // Every listed group is reloaded, including those after the failing one that were
            // never written.
            for (const auto& written : writes)
                written.first->reload();
            return false;
        }
    }
    // A failed commit is also rolled back, and then every group is reloaded from the table.
    if (!connection->commitTransaction()) {
        connection->rollbackTransaction();
        for (const auto& written : writes)
            written.first->reload();
        return false;
    }
    return true;
}

// --- HL7 hosts -------------------------------------------------------------

QString connectionTypeText(Hl7Host::Hl7HostConnectionType type)
{
    // NoConnection, or any other value, is reported as "Unknown".
    switch (type) {
    case Hl7Host::Client: return JSON_HL7_Const::CONNECTION_TYPE_CLIENT;
    case Hl7Host::Server: return JSON_HL7_Const::CONNECTION_TYPE_SERVER;
    default: return JSON_HL7_Const::CONNECTION_TYPE_UNKNOWN;
    }
}

QJsonObject hostJson(const Hl7Host& host)
{
    using namespace JSON_HL7_Const;
    QJsonArray endBlock;
    for (const char byte : host.endByte())
        endBlock.append(int(static_cast<signed char>(byte)));
    // The incoming group shows omi, omg and orm, and the outgoing group omg and omi; decodeHost
    // also reads adt, oru and siu incoming and oru outgoing.
    return QJsonObject{
        {HOST_ID, host.id()},
        {JSON_HL7_Const::ENABLED, host.enabled()},
        {DESCRIPTION, host.description()},
        {SERVICE_IDENTIFICATOR, host.serviceIdentifier()},
        {EXTERNAL_CLIENTS_IDENTIFICATORS, QJsonArray::fromStringList(host.externalClientsIdentificators())},
        {ENCODING, host.encoding()},
        {UNICODE_INTERPRITATION, host.unicodeInterpritation()},
        {JSON_HL7_Const::CONNECTION_TYPE, connectionTypeText(host.connectionType())},
        {HOST_IP, host.hostIp()},
        {JSON_HL7_Const::PORT, int(host.port())},
        {SEGMENT_SEPARATOR, int(static_cast<signed char>(host.segmentSeparator()))},
        {START_BYTE, int(static_cast<signed char>(host.startByte()))},
        {SEND_COMPLETE_TIMEOUT, host.timeoutSendCompleted()},
        {END_BYTE, endBlock},
        {HL7_VERSION, host.hl7Version()},
        {INCOMING, QJsonObject{{OMI, host.inOmi()}, {OMG, host.inOmg()}, {ORM, host.inOrm()}}},
        {OUTGOING, QJsonObject{{OMG, host.outOmg()}, {OMI, host.outOmi()}}}};
}

// The texts of the two write routes where they differ.
struct Hl7Texts
{
    // Text of the 400 for an END_BYTE element that is not a number.
    QString badEndByte;
    // Text of the 400 for a connection type that is neither the client nor the server text.
    QString badConnectionType;
};

// Decodes the write form of a host with the given id; false with the 400
// answer naming the member that failed.
bool decodeHost(const QJsonObject& body, int id, const Hl7Texts& texts, QList<Hl7Host>& decoded,
                Http::ResponseData& answer)
{
    using namespace JSON_HL7_Const;
    // Sets the 400 answer and returns false, so each test can end with return refuse(...).
    const auto refuse = [&](const QString& text) {
        answer = Http::badRequest(text);
        return false;
    };
    // The tests run in a fixed order, starting with incoming and outgoing, and the first member
    // that fails names the answer.
    const QJsonValue incoming = body.value(INCOMING);
    if (!incoming.isObject())
        return refuse(INCOMING);
    const QJsonValue outgoing = body.value(OUTGOING);
    if (!outgoing.isObject())
        return refuse(OUTGOING);
    // A missing or non-boolean flag reads as false, so a group may list only the flags that are
    // on.
    const auto flag = [](const QJsonValue& group, const QString& name) {
        const QJsonValue member = group.toObject().value(name);
        return member.isBool() && member.toBool();
    };
    if (!body.value(JSON_HL7_Const::ENABLED).isBool())
        return refuse(JSON_HL7_Const::ENABLED);
    for (const QString& name : {DESCRIPTION, SERVICE_IDENTIFICATOR}) {
        if (!body.value(name).isString())
            return refuse(name);
    }
    if (!body.value(EXTERNAL_CLIENTS_IDENTIFICATORS).isArray())
        return refuse(EXTERNAL_CLIENTS_IDENTIFICATORS);
    if (!body.value(ENCODING).isString())
        return refuse(ENCODING);
    if (!body.value(START_BYTE).isDouble())
        return refuse(START_BYTE);
    if (!body.value(END_BYTE).isArray())
        return refuse(END_BYTE);
    // An empty END_BYTE array is accepted and gives an empty end block.
    QByteArray endByte;
    for (const QJsonValue& element : body.value(END_BYTE).toArray()) {
        if (!element.isDouble())
            return refuse(texts.badEndByte);
        // Each number is cut to one char, so 200 and -56 give the same byte; a number that is not
        // whole reads as 0.
        endByte.append(static_cast<char>(element.toInt(0)));
    }
    if (!body.value(SEGMENT_SEPARATOR).isDouble())
        return refuse(SEGMENT_SEPARATOR);
    if (!body.value(HL7_VERSION).isString())
        return refuse(HL7_VERSION);
    if (!body.value(JSON_HL7_Const::CONNECTION_TYPE).isString())
        return refuse(JSON_HL7_Const::CONNECTION_TYPE);
    const QString typeText = body.value(JSON_HL7_Const::CONNECTION_TYPE).toString();
    Hl7Host::Hl7HostConnectionType type = Hl7Host::NoConnection;
    // Matched without regard to case, so "tcp/ip server" is accepted; "Unknown", which a GET can
    // show, is refused.
    if (typeText.compare(CONNECTION_TYPE_CLIENT, Qt::CaseInsensitive) == 0)
        type = Hl7Host::Client;
    else if (typeText.compare(CONNECTION_TYPE_SERVER, Qt::CaseInsensitive) == 0)
        type = Hl7Host::Server;
    else
        return refuse(texts.badConnectionType);
    if (!body.value(SEND_COMPLETE_TIMEOUT).isDouble())
        return refuse(SEND_COMPLETE_TIMEOUT);

    const QJsonValue ip = body.value(HOST_IP);
    const QJsonValue unicode = body.value(UNICODE_INTERPRITATION);
    // Port 2575 is used when the member is missing or is not a number, so a string "2600" becomes
    // 2575; a number outside 1 to 65535 is refused.
    int port = 2575;
    if (body.value(JSON_HL7_Const::PORT).isDouble() && !isPort(body.value(JSON_HL7_Const::PORT), port))
        return refuse(QStringLiteral("Invalid HL7 port range"));

    QStringList clients;
    for (const QJsonValue& element : body.value(EXTERNAL_CLIENTS_IDENTIFICATORS).toArray())
        clients << element.toVariant().toString();
    decoded << Hl7Host(id, body.value(JSON_HL7_Const::ENABLED).toBool(), body.value(DESCRIPTION).toString(),
                       body.value(SERVICE_IDENTIFICATOR).toString(), clients, body.value(ENCODING).toString(),
                       unicode.isString() ? unicode.toString() : QStringLiteral("UTF-8"),
                       static_cast<char>(body.value(START_BYTE).toInt(0)), endByte,
                       static_cast<char>(body.value(SEGMENT_SEPARATOR).toInt(0)), body.value(HL7_VERSION).toString(),
                       type, ip.isString() ? ip.toString() : QStringLiteral("127.0.0.1"),
                       static_cast<unsigned short>(port), flag(incoming, ADT), flag(incoming, OMG),
                       flag(incoming, OMI), flag(incoming, ORM), flag(incoming, ORU), flag(incoming, SIU),
                       flag(outgoing, OMG), flag(outgoing, OMI), flag(outgoing, ORU),
                       body.value(SEND_COMPLETE_TIMEOUT).toInt(0));
    return true;
}

// Choosing a new host id and saving the host are two steps; additions run
// one at a time so that two of them never get the same id.
std::mutex hostAdditionMutex;

bool hostIdOfPath(const AdminParams& params, int& id)
{
    bool ok = false;
    // Text that is not a decimal int, such as "abc" or "1.5", fails here, and every caller then
    // answers 400.
    id = params.value(QStringLiteral("host-id")).toInt(&ok, 10);
    return ok;
}

} // namespace

// --- Database, DICOM, HTTP, DICOMweb, maintenance state ---------------------

QJsonObject getDataBaseSettingsJson()
{
    DatabaseSettings* settings = DatabaseSettings::instance();
    return QJsonObject{{ADDRESS, settings->getDatabaseHost()},
                       {PORT, settings->getDatabasePort()},
                       {USER, settings->getDatabaseUser()},
                       {NAME, settings->getDatabaseName()},
                       {JSON_DB_Const::DRIVER_NAME, settings->getDatabaseDriverName()},
                       {JSON_DB_Const::MAX_CONNECTION, settings->getMaxConnectionsNumber()},
                       {CAN_CHANGE, settings->canChanded()},
                       {JSON_DB_Const::DB_SETTINGS_PATH, settings->settingsLocation()},
                       // The database password is never given out.
                       {PASSWORD, QStringLiteral("emty")}};
}

QJsonObject getDicomModuleSettingsJson()
{
    using namespace JSON_DICOM_Const;
    ServicesSettings* services = ServicesSettings::instance();
    ArchivingAndStorageSettings* storage = ArchivingAndStorageSettings::instance();
    return QJsonObject{{AE_TITLE, services->serverAeTitle()},
                       {ACTIVATE_STORE_SERVICE, services->serviceUnsecStoreEnable()},
                       {STORE_SERVICE_PORT, services->serviceUnsecStorePort()},
                       {ACTIVATE_SECURE_STORE_SERVICE, services->serviceSecStoreEnable()},
                       {SECURE_STORE_SERVICE_PORT, services->serviceSecStorePort()},
                       {FREE_DISK_SPACE_LIMIT, services->freeDiskSpaceLimit()},
                       {DCM_TEMPORARY_FOLDER, services->tmpFolder()},
                       {ACTIVATE_MWL_SERVICE, services->serviceUnsecMwlEnable()},
                       {MWL_SERVICE_PORT, int(services->serviceUnsecMwlPort())},
                       {ACTIVATE_SECURE_MWL_SERVICE, services->serviceSecMwlEnable()},
                       {SECURE_MWL_SERVICE_PORT, int(services->serviceSecMwlPort())},
                       {ACCEPT_ASSOCIATION_FROM_ANY, services->associationFromAnyEnable()},
                       {AUTOREMOVE_BY_STORAGE_TASK_COUNT, storage->removeOldSeriesByStorTaskCount()},
                       {CROP_TAGS_VALUE_TO_STANDARD, services->cutAccessionAndStudyIdToStandard()},
                       {GARBAGE_COLLECTOR_TIMEOUT, storage->garbageCollectorStartTimeoutInHours()},
                       {DISK_FREE_SPACE_CHECK_TIMEOUT, storage->diskFreeSpaceCheckTimeout()},
                       {OVERWRITE_EXIST_EXAM, storage->overwriteImg()},
                       {NEED_RESTART, services->isNeedRestart()},
                       {CAN_CHANGE, services->canChange()}};
}

QJsonObject getHttpModuleSettingsJson()
{
    HttpServiceSettings* settings = HttpServiceSettings::instance();
    // The HTTP service is always reported as active, since the administration service cannot
    // switch itself off; only the port comes from the settings.
    return QJsonObject{{JSON_HTTP_Const::ACTIVATE_HTTP_SERVICE, true},
                       {JSON_HTTP_Const::HTTP_PORT, int(settings->httpPort())},
                       {NEED_RESTART, settings->isNeedRestart()},
                       {CAN_CHANGE, settings->canChange()}};
}

QJsonObject getWadoModuleSettingsJson()
{
    ServicesSettings* settings = ServicesSettings::instance();
    return QJsonObject{{JSON_WADO_Const::ACTIVATE_WADO, settings->serviceUnsecWadoEnable()},
                       {JSON_WADO_Const::WADO_STUDY_SERVICE_PORT, int(settings->serviceUnsecWadoPort())},
                       {NEED_RESTART, settings->isNeedRestart()},
                       {CAN_CHANGE, settings->canChange()}};
}

QJsonObject getServerStateJson()
{
    ServerState* state = ServerState::getInstance();
    // The three flags report, as ServerState gives them, whether upload, compression and removal
    // tasks are stopped.
    return QJsonObject{{QStringLiteral("stopUploadTasks"), state->isServerInStopUploadTaskState()},
                       {QStringLiteral("stopCompressionTasks"), state->isServerInStopCompressionTaskState()},
                       {QStringLiteral("stopRemoveTasks"), state->isServerInStopRemoveTaskState()}};
}

Http::ResponseData ModulesSettingsRequestProcessor::getDatabaseModuleSettings(const Http::Request&,
                                                                             const AdminParams&)
{
    return Http::json(getDataBaseSettingsJson());
}

Http::ResponseData ModulesSettingsRequestProcessor::getDicomModuleSettings(const Http::Request&, const AdminParams&)
{
    return Http::json(getDicomModuleSettingsJson());
}

Http::ResponseData ModulesSettingsRequestProcessor::setDicomModuleSettings(const Http::Request& request,
                                                                          const AdminParams&)
{
    using namespace JSON_DICOM_Const;
    // Rule picks the test for a member, and Group picks the settings object that receives the
    // value.
    enum class Rule { Bool, Port, AtLeast0, AtLeast1, AtLeast10 };
    enum class Group { Services, Storage };
    struct Member
    {
        QString name;
        Rule rule;
        QString key;
        Group group;
    };
    namespace Services = SettingsKeys::Services;
    namespace Storage = SettingsKeys::Storage;
    namespace Workers = SettingsKeys::Workers;
    // The order of this table is the order of the tests, so the first invalid member decides the
    // 500; the title is tested before the table.
    static const QList<Member> members{
        {ACTIVATE_STORE_SERVICE, Rule::Bool, Services::ServiceUnsecStoreEnable, Group::Services},
        {STORE_SERVICE_PORT, Rule::Port, Services::ServiceUnsecStorePort, Group::Services},
        {ACTIVATE_SECURE_STORE_SERVICE, Rule::Bool, Services::ServiceSecStoreEnable, Group::Services},
        {SECURE_STORE_SERVICE_PORT, Rule::Port, Services::ServiceSecStorePort, Group::Services},
        {FREE_DISK_SPACE_LIMIT, Rule::AtLeast0, Services::FreeDiskSpaceLimit, Group::Services},
        {ACTIVATE_MWL_SERVICE, Rule::Bool, Services::ServiceUnsecMwlEnable, Group::Services},
        {MWL_SERVICE_PORT, Rule::Port, Services::ServiceUnsecMwlPort, Group::Services},
        {ACTIVATE_SECURE_MWL_SERVICE, Rule::Bool, Services::ServiceSecMwlEnable, Group::Services},
        {SECURE_MWL_SERVICE_PORT, Rule::Port, Services::ServiceSecMwlPort, Group::Services},
        {ACCEPT_ASSOCIATION_FROM_ANY, Rule::Bool, Services::AssociationFromAnyEnable, Group::Services},
        {CROP_TAGS_VALUE_TO_STANDARD, Rule::Bool, Services::CutAccessionAndStudyIdToStandard, Group::Services},
        {GARBAGE_COLLECTOR_TIMEOUT, Rule::AtLeast1, Storage::GarbageCollectorStartFrequency, Group::Storage},
        {DISK_FREE_SPACE_CHECK_TIMEOUT, Rule::AtLeast10, Storage::DiskFreeSpaceCheckFrequency, Group::Storage},
        {OVERWRITE_EXIST_EXAM, Rule::Bool, Storage::OverwriteImage, Group::Storage},
        {AUTOREMOVE_BY_STORAGE_TASK_COUNT, Rule::AtLeast0, Workers::AutoremoveByStorageTaskCount, Group::Storage}};

    QJsonObject body;
    Http::ResponseData answer;
    // Every member is required, including the title and the temporary folder, which the table does
    // not list.
    if (!readJsonBody(request,
                      {AE_TITLE, ACTIVATE_STORE_SERVICE, STORE_SERVICE_PORT, ACTIVATE_SECURE_STORE_SERVICE,
                       SECURE_STORE_SERVICE_PORT, FREE_DISK_SPACE_LIMIT, DCM_TEMPORARY_FOLDER, ACTIVATE_MWL_SERVICE,
                       MWL_SERVICE_PORT, ACTIVATE_SECURE_MWL_SERVICE, SECURE_MWL_SERVICE_PORT,
                       ACCEPT_ASSOCIATION_FROM_ANY, CROP_TAGS_VALUE_TO_STANDARD, GARBAGE_COLLECTOR_TIMEOUT,
                       DISK_FREE_SPACE_CHECK_TIMEOUT, OVERWRITE_EXIST_EXAM, AUTOREMOVE_BY_STORAGE_TASK_COUNT},
                      body, answer))
        return answer;

    // The title is stored as sent; only its trimmed form must not be empty.
    static const QRegularExpression titlePattern(QStringLiteral("^[^\\\\\\x00-\\x1F\\x7F]+$"));
    const QString aeTitle = body.value(AE_TITLE).toString();
    // The 16-character limit counts the untrimmed title, spaces included, and the pattern refuses
    // a backslash or control character anywhere; any failure answers 500.
    if (aeTitle.trimmed().isEmpty() || aeTitle.size() > 16 || !titlePattern.match(aeTitle).hasMatch())
        return Http::internalServerError();
    const QJsonValue folder = body.value(DCM_TEMPORARY_FOLDER);
    QString folderProblem;
    // The title is put into services first; the loop then fills services or storage according to
    // each member's Group.
    QVariantHash services{{Services::DicomAeTitle, aeTitle}};
    QVariantHash storage;
    for (const Member& member : members) {
        // The temporary folder is checked in its place in the order of the
        // members, after the free-space limit.
        if (member.name == ACTIVATE_MWL_SERVICE) {
            if (!folder.isString() || !Validator::validateUserPath(folder.toString(), folderProblem))
                return Http::internalServerError();
            services.insert(Services::DicomTemporaryFolder, folder.toString());
        }
        const QJsonValue value = body.value(member.name);
        QVariant accepted;
        int number = 0;
        switch (member.rule) {
        case Rule::Bool:
            if (!value.isBool())
                return Http::internalServerError();
            accepted = value.toBool();
            break;
        case Rule::Port:
            if (!isPort(value, number))
                return Http::internalServerError();
            accepted = number;
            break;
        case Rule::AtLeast0:
        case Rule::AtLeast1:
        case Rule::AtLeast10: {
            // AtLeast0 allows 0, AtLeast1 starts at 1 and AtLeast10 at 10, so a
            // diskFreeSpaceCheckTimeout of 9 is refused; the only upper bound is the int maximum.
            const int minimum = member.rule == Rule::AtLeast0 ? 0 : member.rule == Rule::AtLeast1 ? 1 : 10;
            if (!numberIn(value, minimum, std::numeric_limits<int>::max(), number))
                return Http::internalServerError();
            accepted = number;
            break;
        }
        }
        (member.group == Group::Services ? services : storage).insert(member.key, accepted);
    }
    // Only the services values go to configurationProblem; any text it returns answers 400, and
    // nothing is stored.
    const QString problem = Common::configurationProblem(services);
    if (!problem.isEmpty())
        return Http::badRequest(problem);
    // Both groups are written in one transaction; a failure reloads both, so neither keeps part of
    // the change.
    if (!writeGroupsAtomically({{ServicesSettings::instance(), services},
                                {ArchivingAndStorageSettings::instance(), storage}}))
        return Http::internalServerError();
    // Called only after the commit, with the services values that include the new temporary
    // folder.
    Common::makeNewTemporaryFolder(services);
    // The answer is read back from the settings, not echoed from the body.
    return Http::json(getDicomModuleSettingsJson());
}

Http::ResponseData ModulesSettingsRequestProcessor::getHttpModuleSettings(const Http::Request&, const AdminParams&)
{
    return Http::json(getHttpModuleSettingsJson());
}

Http::ResponseData ModulesSettingsRequestProcessor::setHttpModuleSettings(const Http::Request& request,
                                                                         const AdminParams&)
{
    using namespace JSON_HTTP_Const;
    QJsonObject body;
    Http::ResponseData answer;
    if (!readJsonBody(request, {ACTIVATE_HTTP_SERVICE, HTTP_PORT}, body, answer))
        return answer;
    // "activateHttpService" is required but not read: the administration
    // service cannot be switched off through itself.
    const QJsonValue value = body.value(HTTP_PORT);
    // A value that is not a number answers 400 naming the member, and a number outside 1 to 65535,
    // such as 70000, gets its own text.
    if (!value.isDouble())
        return Http::badRequest(HTTP_PORT);
    int port = 0;
    if (!isPort(value, port))
        return Http::badRequest(QStringLiteral("Invalid port range"));
    // configurationProblem sees only the new port, under the HTTP key.
    const QString problem = Common::configurationProblem({{SettingsKeys::Http::Port, port}});
    if (!problem.isEmpty())
        return Http::badRequest(problem);
    // Stored through setHttpPort instead of the transaction helper; a false result answers 500.
    if (!HttpServiceSettings::instance()->setHttpPort(static_cast<unsigned short>(port), nullptr))
        return Http::internalServerError();
    return Http::json(getHttpModuleSettingsJson());
}

Http::ResponseData ModulesSettingsRequestProcessor::getWadoModuleSettings(const Http::Request&, const AdminParams&)
{
    return Http::json(getWadoModuleSettingsJson());
}

Http::ResponseData ModulesSettingsRequestProcessor::updateWadoModuleSettings(const Http::Request& request,
                                                                            const AdminParams&)
{
    using namespace JSON_WADO_Const;
    QJsonObject body;
    Http::ResponseData answer;
    if (!readJsonBody(request, {ACTIVATE_WADO, WADO_STUDY_SERVICE_PORT}, body, answer))
        return answer;
    int port = 0;
    // The enable flag must be a bool and the port 1 to 65535; anything else answers 500.
    if (!body.value(ACTIVATE_WADO).isBool() || !isPort(body.value(WADO_STUDY_SERVICE_PORT), port))
        return Http::internalServerError();
    const QVariantHash values{{SettingsKeys::Services::ServiceUnsecWadoEnable, body.value(ACTIVATE_WADO).toBool()},
                              {SettingsKeys::Services::ServiceUnsecWadoPort, port}};
    // Any text from configurationProblem answers 400 with that text before anything is stored.
    const QString problem = Common::configurationProblem(values);
    if (!problem.isEmpty())
        return Http::badRequest(problem);
    // Written through the transaction helper, so a failed write reloads ServicesSettings from the
    // table.
    if (!writeGroupsAtomically({{ServicesSettings::instance(), values}}))
        return Http::internalServerError();
    return Http::json(getWadoModuleSettingsJson());
}

Http::ResponseData ModulesSettingsRequestProcessor::getServerState(const Http::Request&, const AdminParams&)
{
    return Http::json(getServerStateJson());
}

Http::ResponseData ModulesSettingsRequestProcessor::updateServerState(const Http::Request&, const AdminParams&)
{
    // The answer is built only after update() returns, and the request body is not read.
    ServerState::getInstance()->update();
    return Http::json(getServerStateJson());
}

// --- Notification address, SMTP account, AMQP broker ------------------------

QJsonObject getNotificationsSettingsJson()
{
    ArchivingAndStorageSettings* storage = ArchivingAndStorageSettings::instance();
    return QJsonObject{{NOTIFY_THRESOLD, storage->notifyFreeSpaceLimit()},
                       {DEFAULT_EMAIL, SmtpSettings::instance()->notifyTargetEmail()},
                       {CAN_CHANGE, storage->canChange()}};
}

QJsonObject getSmtpServerSettingsJson()
{
    SmtpSettings* smtp = SmtpSettings::instance();
    // The stored int is cast to the client's enum, so stored numbers must match that enum's
    // values.
    const auto type = static_cast<Email::Client::ConnectionType>(smtp->smtpConType());
    // The connection-type text is lowercased, and updateSmtpServerSettings reads it back without
    // regard to case.
    return QJsonObject{{ADDRESS, smtp->smtpHost()},
                       {CONNECTION_TYPE, Email::Client::connectionTypeToString(type).toLower()},
                       {PORT, smtp->smtpPort()},
                       {USER, smtp->smtpUser()},
                       {PASSWORD, shownPassword(smtp->smtpPassword())},
                       {CONFIGURED, ServerState::getInstance()->smtpReady()},
                       {NEED_RESTART, smtp->isNeedRestart()},
                       {CAN_CHANGE, smtp->canChange()}};
}

QJsonObject getRabbitMQConnectionSettingsJson()
{
    ExchangeSettings* exchange = ExchangeSettings::instance();
    return QJsonObject{{ENABLED, exchange->exchangeIsEnabled()},
                       {ADDRESS, exchange->exchangeHost()},
                       {PORT, exchange->exchangePort()},
                       {URL, exchange->exchangeUrl()},
                       {CHANNEL, exchange->exchangeChannel()},
                       {USER, exchange->exchangeUser()},
                       {PASSWORD, shownPassword(exchange->exchangePassword())},
                       {NEED_RESTART, exchange->isNeedRestart()},
                       {CAN_CHANGE, exchange->canChange()}};
}

Http::ResponseData ModulesSettingsRequestProcessor::getNotificationsSettings(const Http::Request&, const AdminParams&)
{
    return Http::json(getNotificationsSettingsJson());
}

Http::ResponseData ModulesSettingsRequestProcessor::setNotificationsSettings(const Http::Request& request,
                                                                            const AdminParams&)
{
    QJsonObject body;
    Http::ResponseData answer;
    if (!readJsonBody(request, {NOTIFY_THRESOLD}, body, answer))
        return answer;
    const QJsonValue email = body.value(DEFAULT_EMAIL);
    // The address is optional: a missing or non-string member leaves the address and subscriptions
    // alone, while an empty string clears the address and deletes the subscriptions below.
    const bool emailGiven = email.isString();
    const QString newEmail = email.toString();
    // An invalid address answers 500 before anything is written.
    if (emailGiven && !newEmail.isEmpty() && !Common::isValidEmail(newEmail))
        return Http::internalServerError();
    int threshold = 0;
    // The threshold must be a whole number of 0 or more; -1 answers 500.
    if (!numberIn(body.value(NOTIFY_THRESOLD), 0, std::numeric_limits<int>::max(), threshold))
        return Http::internalServerError();

    SmtpSettings* smtp = SmtpSettings::instance();
    // Read before the write because it is both where the subscriptions move from and the value
    // restored if they cannot move.
    const QString oldEmail = smtp->notifyTargetEmail();
    QVariantHash smtpValues;
    if (emailGiven)
        smtpValues.insert(SettingsKeys::Smtp::NotifyTargetEmail, newEmail);
    // smtpValues is empty when no address was sent, and both groups still go through one
    // transaction.
    if (!writeGroupsAtomically({{smtp, smtpValues},
                                {ArchivingAndStorageSettings::instance(),
                                 {{SettingsKeys::Storage::NotifyFreeSpaceLimit, threshold}}}}))
        return Http::internalServerError();

    // The subscriptions live on connections of their own: they follow the
    // address only once it is committed, so that a failed write leaves them
    // as they were. When they cannot follow, the old address is put back.
    if (emailGiven) {
        SubscriptionManager* subscriptions = SubscriptionManager::getInstance();
        bool moved = true;
        if (!newEmail.isEmpty()) {
            moved = subscriptions->updateSubscriptions(UnknownEventType, EMAIL + newEmail, UnknownEventType,
                                                       EMAIL + oldEmail);
        } else {
            // Each of the three event types is deleted with empty target text; moved is placed
            // after the call, so every deletion runs even after one has returned a negative count.
            for (EventType type : {SaveFileFailedEventType, RunningOutFreeSpaceEventType, UnavailableStorageEventType})
                moved = subscriptions->deleteSubscriptions(type, QString()) >= 0 && moved;
        }
        if (!moved) {
            // Only the address is written back, through writeSettings outside any transaction; the
            // threshold committed above stays.
            AdminRequest::writeSettings(smtp, {{SettingsKeys::Smtp::NotifyTargetEmail, oldEmail}});
            return Http::internalServerError();
        }
    }
    Log::trace(QStringLiteral("end PUT email"), LogRanks::root);
    return Http::json(getNotificationsSettingsJson());
}

Http::ResponseData ModulesSettingsRequestProcessor::getSmtpServerSettings(const Http::Request&, const AdminParams&)
{
    return Http::json(getSmtpServerSettingsJson());
}

Http::ResponseData ModulesSettingsRequestProcessor::updateSmtpServerSettings(const Http::Request& request,
                                                                            const AdminParams&)
{
    QJsonObject body;
    Http::ResponseData answer;
    // The password may be left out: the stored one is kept then.
    if (!readJsonBody(request, {ADDRESS, CONNECTION_TYPE, PORT, USER}, body, answer))
        return answer;
    // The host is trimmed before the emptiness test and stored trimmed; a non-string reads as
    // empty and is refused as well.
    const QString host = body.value(ADDRESS).toString().trimmed();
    if (!body.value(ADDRESS).isString() || host.isEmpty())
        return Http::badRequest();
    const QString type = body.value(CONNECTION_TYPE).toString().trimmed();
    // "ssl", " Tls " and "TCP" all pass; the trimmed text goes to stringToConnectionType, and its
    // enum value is stored as an int.
    if (!body.value(CONNECTION_TYPE).isString()
        || !QStringList{QStringLiteral("SSL"), QStringLiteral("TLS"), QStringLiteral("TCP")}.contains(
            type, Qt::CaseInsensitive))
        return Http::badRequest();
    int port = 0;
    if (!isPort(body.value(PORT), port))
        return Http::badRequest();
    // The user is trimmed, so a user made only of spaces counts as none and takes the no-AUTH
    // branch below.
    const QString user = body.value(USER).toString().trimmed();
    if (!body.value(USER).isString())
        return Http::badRequest();
    QVariantHash values{{SettingsKeys::Smtp::Host, host},
                        {SettingsKeys::Smtp::ConType, int(Email::Client::stringToConnectionType(type))},
                        {SettingsKeys::Smtp::Port, port},
                        {SettingsKeys::Smtp::User, user}};
    const QJsonValue password = body.value(PASSWORD);
    // A password member that is null or a number answers 400; a missing one reads below as empty
    // text.
    if (body.contains(PASSWORD) && !password.isString())
        return Http::badRequest();
    if (user.isEmpty()) {
        // A relay without AUTH: no login, so no password either.
        if (!password.toString().isEmpty())
            return Http::badRequest();
        // Empty texts, not null ones: a null value would be stored as NULL.
        values.insert(SettingsKeys::Smtp::User, QString(QLatin1String("")));
        values.insert(SettingsKeys::Smtp::Password, QString(QLatin1String("")));
    } else if (body.contains(PASSWORD)) {
        // A login needs its password; left out, the stored one is kept.
        if (password.toString().isEmpty())
            return Http::badRequest();
        // Sending back the redacted marker leaves the password out of values, so the stored one
        // stays; any other text is stored encrypted.
        if (password.toString() != REDACTED)
            values.insert(SettingsKeys::Smtp::Password, cryptPasswordForSaveInDb(password.toString()));
    }
    if (!writeGroupsAtomically({{SmtpSettings::instance(), values}}))
        return Http::internalServerError();
    Log::trace(QStringLiteral(" end PUT request"), LogRanks::root);
    return Http::json(getSmtpServerSettingsJson());
}

Http::ResponseData ModulesSettingsRequestProcessor::sendTestNotify(const Http::Request& request, const AdminParams&)
{
    QJsonObject body;
    Http::ResponseData answer;
    if (!readJsonBody(request, {ADDRESS}, body, answer))
        return answer;
    // An unconfigured SMTP server still answers 200, with success false and a message, just as a
    // failed send does.
    if (!ServerState::getInstance()->smtpReady())
        return Http::json(QJsonObject{{SUCCESS, false}, {MESSAGE, QStringLiteral("SMTP server not configured")}});
    EmailSender sender;
    // The target is the body's address member turned into text, and sendNotify's result decides
    // between the two 200 answers.
    if (!sender.sendNotify(TestEmailEvent(), body.value(ADDRESS).toVariant().toString()))
        return Http::json(QJsonObject{{SUCCESS, false}, {MESSAGE, QStringLiteral("Command execution error")}});
    return Http::json(QJsonObject{{SUCCESS, true}, {MESSAGE, QStringLiteral("success")}});
}

Http::ResponseData ModulesSettingsRequestProcessor::getRabbitMQConnectionSettings(const Http::Request&,
                                                                                 const AdminParams&)
{
    return Http::json(getRabbitMQConnectionSettingsJson());
}

Http::ResponseData ModulesSettingsRequestProcessor::updateRabbitMQConnectionSettings(const Http::Request& request,
                                                                                    const AdminParams&)
{
    QJsonObject body;
    Http::ResponseData answer;
    // Every refused body answers 500 here. The password may be left out: the
    // stored one is kept then.
    if (!readJsonBody(request, {ENABLED, ADDRESS, PORT, URL, CHANNEL, USER}, body, answer)) {
        if (answer.code == Http::UnsupportedMediaType)
            return answer;
        return Http::internalServerError();
    }
    const QString host = body.value(ADDRESS).toString().trimmed();
    const QString url = body.value(URL).toString().trimmed();
    // Unlike the host and url, the user is not trimmed; it only has to be a non-empty string.
    const QString user = body.value(USER).toString();
    int port = 0;
    int channel = 0;
    // Each failure answers 500. Enabled must be a bool, address and url non-empty after trimming,
    // port 1 to 65535, channel a whole number of 0 or more, and user a non-empty string.
    if (!body.value(ENABLED).isBool() || !body.value(ADDRESS).isString() || host.isEmpty()
        || !isPort(body.value(PORT), port) || !body.value(URL).isString() || url.isEmpty()
        || !numberIn(body.value(CHANNEL), 0, std::numeric_limits<int>::max(), channel)
        || !body.value(USER).isString() || user.isEmpty())
        return Http::internalServerError();
    QVariantHash values{{SettingsKeys::Exchange::Enabled, body.value(ENABLED).toBool()},
                        {SettingsKeys::Exchange::Host, host},
                        {SettingsKeys::Exchange::Port, port},
                        {SettingsKeys::Exchange::Url, url},
                        {SettingsKeys::Exchange::Channel, channel},
                        {SettingsKeys::Exchange::User, user}};
    if (body.contains(PASSWORD)) {
        const QJsonValue password = body.value(PASSWORD);
        if (!password.isString())
            return Http::internalServerError();
        // An empty password string is accepted here and stored encrypted, while the redacted
        // marker keeps the stored one.
        if (password.toString() != REDACTED)
            values.insert(SettingsKeys::Exchange::Password, cryptPasswordForSaveInDb(password.toString()));
    }
    if (!writeGroupsAtomically({{ExchangeSettings::instance(), values}}))
        return Http::internalServerError();
    return Http::json(getRabbitMQConnectionSettingsJson());
}

Http::ResponseData ModulesSettingsRequestProcessor::checkRabbitMQConnection(const Http::Request&, const AdminParams&)
{
    // The stored values, not those the AMQP service took when it started.
    const Amqp::ConnectionParams params = Amqp::ConnectionParams::fromSettings();
    // connectToServer fills connection, and disconnectFromServer is called with the configured
    // channel whether or not the connection was made.
    amqp_connection_state_t connection = nullptr;
    const bool connected = Amqp::Utils::connectToServer(connection, params);
    Amqp::Utils::disconnectFromServer(connection, params.channel);
    if (!connected)
        return Http::json(QJsonObject{{SUCCESS, false}, {MESSAGE, QStringLiteral("Opening TCP socket failed")}});
    return Http::json(QJsonObject{{SUCCESS, true}, {MESSAGE, QStringLiteral("success")}});
}

// --- HL7 hosts ---------------------------------------------------------------

QJsonObject getHL7SettingsJson()
{
    HL7Settings* settings = HL7Settings::instance();
    const int count = settings->getHostCount();
    QJsonArray hosts;
    // The host list is read only when the stored count is not zero, and hostCount reports
    // getHostCount as given.
    if (count != 0) {
        for (const Hl7Host& host : settings->getHl7Hosts())
            hosts.append(hostJson(host));
    }
    return QJsonObject{{JSON_HL7_Const::HOST_COUNT, count},
                       {JSON_HL7_Const::HOSTS, hosts},
                       {NEED_RESTART, settings->isNeedRestart()},
                       {CAN_CHANGE, settings->canChange()}};
}

QJsonObject getHL7HostSettingsById(int id)
{
    QJsonObject found;
    // Every host is visited, so a later host with the same id replaces an earlier one; no match
    // leaves the object empty, which the caller answers with 404.
    for (const Hl7Host& host : HL7Settings::instance()->getHl7Hosts()) {
        if (host.id() == id)
            found = hostJson(host);
    }
    return found;
}

Http::ResponseData ModulesSettingsRequestProcessor::getHl7Settings(const Http::Request&, const AdminParams&)
{
    return Http::json(getHL7SettingsJson());
}

Http::ResponseData ModulesSettingsRequestProcessor::getHl7HostSettings(const Http::Request&, const AdminParams& params)
{
    int id = 0;
    if (!hostIdOfPath(params, id))
        return Http::badRequest();
    const QJsonObject host = getHL7HostSettingsById(id);
    if (host.isEmpty())
        return Http::notFound();
    return Http::json(host);
}

Http::ResponseData ModulesSettingsRequestProcessor::getHl7HostQueue(const Http::Request&, const AdminParams& params)
{
    int id = 0;
    if (!hostIdOfPath(params, id))
        return Http::badRequest();
    const QList<Hl7Host> hosts = HL7Settings::instance()->getHl7Hosts();
    // hosts is a local list, so the found host stays valid while the queue is read.
    const auto host = std::find_if(hosts.begin(), hosts.end(), [id](const Hl7Host& h) { return h.id() == id; });
    if (host == hosts.end())
        return Http::notFound();
    std::map<long long, hl7::DAO::QueuedMessage> rows;
    // Fetches the queued rows for the host's external client ids, keyed by row id; std::map orders
    // them by ascending id, which is also the order of the answer.
    if (!hl7::DAO::findMessageForSend(host->externalClientsIdentificators(), rows, nullptr))
        return Http::internalServerError();
    // Answers wait only for their own connection's write: not the queue.
    static const QStringList answerTypes{QStringLiteral("ACK"), QStringLiteral("ORR"), QStringLiteral("ORI"),
                                         QStringLiteral("ORG")};
    // Times are epoch milliseconds shown as ISO 8601 in UTC; a value of 0 or less becomes JSON
    // null, as does an empty last answer.
    const auto time = [](qint64 ms) {
        return ms > 0 ? QJsonValue(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate)) : QJsonValue();
    };
    QJsonArray queue;
    for (const auto& [rowId, row] : rows) {
        if (answerTypes.contains(row.msgType))
            continue;
        queue.append(QJsonObject{
            {QStringLiteral("id"), rowId},
            {QStringLiteral("order"), qint64(row.orderId)},
            {QStringLiteral("messageType"), row.msgType},
            {QStringLiteral("destination"), row.destination},
            {QStringLiteral("queued"), time(row.queuedAt)},
            {QStringLiteral("attempts"), row.attempts},
            {QStringLiteral("nextAttempt"), time(row.nextAttempt)},
            {QStringLiteral("lastAnswer"), row.lastAnswer.isEmpty() ? QJsonValue() : QJsonValue(row.lastAnswer)},
        });
    }
    return Http::json(queue);
}

Http::ResponseData ModulesSettingsRequestProcessor::deleteHl7Host(const Http::Request&, const AdminParams& params)
{
    int id = 0;
    if (!hostIdOfPath(params, id))
        return Http::badRequest();
    // Any failure from removeHost answers 500; the id from the path is only checked to be a
    // decimal number.
    if (!HL7Settings::instance()->removeHost(id, nullptr))
        return Http::internalServerError();
    return Http::success();
}

Http::ResponseData ModulesSettingsRequestProcessor::addHl7Host(const Http::Request& request, const AdminParams&)
{
    using namespace JSON_HL7_Const;
    QJsonParseError error;
    // No content-type test is made on this route; any body that parses as JSON is read.
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError)
        return Http::badRequest();
    const QJsonObject body = document.object();
    // Only presence is tested here and decodeHost tests the types. A missing member logs the whole
    // body and answers 400, while port, ip and unicodeInterpritation may be left out.
    for (const QString& name : {JSON_HL7_Const::ENABLED, DESCRIPTION, SERVICE_IDENTIFICATOR, EXTERNAL_CLIENTS_IDENTIFICATORS, ENCODING,
                                START_BYTE, END_BYTE, SEGMENT_SEPARATOR, HL7_VERSION, JSON_HL7_Const::CONNECTION_TYPE, INCOMING,
                                OUTGOING, SEND_COMPLETE_TIMEOUT}) {
        if (!body.contains(name)) {
            Log::error(QStringLiteral("Http::ResponseData ModulesSettingsRequestProcessor::addHl7Host(const "
                                      "Http::Request&, const QMap<QString, QString>&)")
                           + QStringLiteral(" Bad json hl7 settings request: ")
                           + QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)),
                       LogRanks::http, -1);
            return Http::badRequest();
        }
    }
    // The lock is held from choosing the id until saveHost returns, so a second addition asks for
    // its id only after the first host is saved.
    std::lock_guard<std::mutex> lock(hostAdditionMutex);
    HL7Settings* settings = HL7Settings::instance();
    const int id = settings->getNewHostId();
    QList<Hl7Host> decoded;
    Http::ResponseData answer;
    if (!decodeHost(body, id,
                    {QStringLiteral("Invalid byte value in END_BYTE array"), QStringLiteral("Unknown HL7 connection type")},
                    decoded, answer))
        return answer;
    // After a successful decodeHost, decoded holds exactly one host.
    if (!settings->saveHost(decoded.first(), nullptr))
        return Http::internalServerError();
    // The answer carries the id chosen above.
    return Http::json(QJsonObject{{HOST_ID, id}});
}

Http::ResponseData ModulesSettingsRequestProcessor::changeHl7HostSettingsById(const Http::Request& request,
                                                                             const AdminParams&)
{
    using namespace JSON_HL7_Const;
    QJsonObject body;
    Http::ResponseData answer;
    if (!readJsonBody(request,
                      {HOST_ID, JSON_HL7_Const::ENABLED, DESCRIPTION, SERVICE_IDENTIFICATOR, EXTERNAL_CLIENTS_IDENTIFICATORS, ENCODING,
                       START_BYTE, END_BYTE, SEGMENT_SEPARATOR, HL7_VERSION, JSON_HL7_Const::CONNECTION_TYPE, INCOMING, OUTGOING,
                       SEND_COMPLETE_TIMEOUT},
                      body, answer))
        return answer;
    // Tested before decoding so that a non-object group or non-numeric id is named in the 400;
    // decodeHost repeats the object tests.
    if (!body.value(INCOMING).isObject())
        return Http::badRequest(INCOMING);
    if (!body.value(OUTGOING).isObject())
        return Http::badRequest(OUTGOING);
    if (!body.value(HOST_ID).isDouble())
        return Http::badRequest(HOST_ID);
    // The host is the one the body names; the path's id is not consulted.
    QList<Hl7Host> decoded;
    // toInt(0) gives 0 for an id that is not whole, such as 2.5, so such a body addresses host 0.
    if (!decodeHost(body, body.value(HOST_ID).toInt(0),
                    {QStringLiteral("Invalid value in END_BYTE array"), QStringLiteral("Invalid HL7 connection type value")},
                    decoded, answer))
        return answer;
    // Saving reloads the hosts, and the HL7 service replaces the host's
    // worker on that signal.
    if (!HL7Settings::instance()->saveHost(decoded.first(), nullptr))
        return Http::internalServerError();
    return Http::success();
}
