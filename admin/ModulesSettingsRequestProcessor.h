#pragma once

#include "admin/AdminJson.h"

#include <QJsonObject>

// Settings of the server's modules over the administration API: the database
// connection (read only), the DICOM, HTTP and DICOMweb services, the
// maintenance state, the notification address, the SMTP account, the AMQP
// broker, and the HL7 host links.
//
// Passwords of the SMTP and AMQP accounts are never answered in clear: a
// GET shows only whether one is stored, and a change that carries no new
// password keeps the stored one.
class ModulesSettingsRequestProcessor
{
public:
    static Http::ResponseData getDatabaseModuleSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getDicomModuleSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData setDicomModuleSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getHttpModuleSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData setHttpModuleSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getWadoModuleSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateWadoModuleSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getServerState(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateServerState(const Http::Request& request, const AdminParams& params);

    static Http::ResponseData getNotificationsSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData setNotificationsSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getSmtpServerSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateSmtpServerSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData sendTestNotify(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getRabbitMQConnectionSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData updateRabbitMQConnectionSettings(const Http::Request& request,
                                                               const AdminParams& params);
    static Http::ResponseData checkRabbitMQConnection(const Http::Request& request, const AdminParams& params);

    static Http::ResponseData getHl7Settings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData addHl7Host(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getHl7HostSettings(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData changeHl7HostSettingsById(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData deleteHl7Host(const Http::Request& request, const AdminParams& params);
    // GET "/v2/hl7/settings/{host-id}/queue": the status messages waiting
    // for the link's peers, oldest first, with their delivery state.
    static Http::ResponseData getHl7HostQueue(const Http::Request& request, const AdminParams& params);

    // GET "/v2/settings": the whole configuration as one flat JSON object.
    static Http::ResponseData getSettings(const Http::Request& request, const AdminParams& params);
    // PUT "/v2/settings": restores a JSON backup or an INI configuration.
    static Http::ResponseData putSettings(const Http::Request& request, const AdminParams& params);
};

QJsonObject getDataBaseSettingsJson();
QJsonObject getDicomModuleSettingsJson();
QJsonObject getHttpModuleSettingsJson();
QJsonObject getWadoModuleSettingsJson();
QJsonObject getServerStateJson();
QJsonObject getNotificationsSettingsJson();
QJsonObject getSmtpServerSettingsJson();
QJsonObject getRabbitMQConnectionSettingsJson();
QJsonObject getHL7SettingsJson();
// The host of that id, or an empty object when there is none.
QJsonObject getHL7HostSettingsById(int id);
