/*
 * Handles the administrator login and the change of the web login and password. Both run the
 * offered credentials through throttledCheck, which asks the login throttle for admission,
 * compares the credentials with the settings and reports the outcome back to the throttle; it
 * answers 429, 401 or 200. A successful login creates a random session id bound to the client
 * address and returns it as the "sid" cookie. A successful change checks the new values, stores
 * them in one database transaction and then ends the client's other sessions.
 */
#include "admin/AuthenticationRequestProcessor.h"

#include "admin/AuthorizationMiddleware.h"
#include "admin/HttpUserSessionStorage.h"
#include "admin/LoginThrottle.h"
#include "admin/SettingsChecks.h"
#include "core/Log.h"
#include "settings/HttpServiceSettings.h"

#include <QJsonObject>

namespace {

const QString NEW_LOGIN = QStringLiteral("newLogin");
const QString NEW_PASSWORD = QStringLiteral("newPassword");
const QString CURRENT_LOGIN = QStringLiteral("currentLogin");
const QString CURRENT_PASSWORD = QStringLiteral("currentPassword");

// Prefix of every log line written for a refused change, naming the method that refused it.
const char* const CHANGE_SIGNATURE = "Http::ResponseData AuthenticationRequestProcessor::changeLoginData(const "
                                     "Http::Request&, const QMap<QString, QString>&)";

// Answers with the status alone.
Http::ResponseData status(Http::Code code)
{
    Http::ResponseData answer;
    answer.code = code;
    return answer;
}

// Logs the reason at error level and passes the prepared answer through unchanged, so each refusal
// fits in one return statement.
Http::ResponseData refuse(const char* reason, Http::ResponseData answer)
{
    LOG_ERROR(LogRanks::root, -1) << CHANGE_SIGNATURE << reason;
    return answer;
}

// The password is checked whatever the login, so that a wrong login costs
// as long as a wrong password and names cannot be told by the time taken.
bool credentialsMatch(const QString& login, const QString& password)
{
    HttpServiceSettings* settings = HttpServiceSettings::instance();
    const bool passwordMatches = settings->checkWebPassword(password);
    return login.compare(settings->webLogin(), Qt::CaseInsensitive) == 0 && passwordMatches;
}

// Checks the credentials within the login throttle: Ok, Unauthorized, or a
// 429 with Retry-After when the address or the name may not be checked now.
Http::ResponseData throttledCheck(const QString& address, const QString& login, const QString& password)
{
    LoginThrottle* throttle = LoginThrottle::getInstance();
    // The throttle is asked before any comparison; when it refuses, the password is never checked,
    // so a throttled client learns nothing about it.
    const LoginThrottle::Decision decision = throttle->admit(address, login);
    if (!decision.check) {
        if (decision.refusalsToLog > 0)
            LOG_WARN(LogRanks::http, -1) << "login from " << address << " refused: too many failed logins ("
                                         << decision.refusalsToLog << " refused)";
        Http::ResponseData refused = status(Http::TooManyRequests);
        refused.headers.addHeader(QStringLiteral("Retry-After"), QString::number(decision.retryAfter));
        return refused;
    }
    const bool matches = credentialsMatch(login, password);
    // Every admitted check is reported back with its result, which lets the throttle count
    // failures for this address and name.
    throttle->finish(address, login, matches);
    if (!matches) {
        LOG_WARN(LogRanks::http, -1) << "failed login from " << address;
        return status(Http::Unauthorized);
    }
    return status(Http::Ok);
}

} // namespace

Http::ResponseData AuthenticationRequestProcessor::checkLoginData(const Http::Request& request, const AdminParams&)
{
    const QString login = AdminRequest::queryItem(request, QStringLiteral("login"));
    const QString password = AdminRequest::queryItem(request, QStringLiteral("password"));
    Http::ResponseData checked = throttledCheck(request.clientIp, login, password);
    if (checked.code != Http::Ok)
        return checked;

    // The session is stored before the cookie is sent, so the next request carrying the cookie
    // already passes the session check.
    const QString sessionId = AdminRequest::newRandomId();
    HttpUserSessionStorage::getInstance()->addSession(request.clientIp, sessionId);
    Http::ResponseData answer;
    // The cookie never reaches scripts or requests of other sites.
    answer.headers.addHeader(QStringLiteral("Set-Cookie"),
                             QStringLiteral("sid=%1; HttpOnly; SameSite=Strict; Path=/").arg(sessionId));
    return answer;
}

Http::ResponseData AuthenticationRequestProcessor::changeLoginData(const Http::Request& request, const AdminParams&)
{
    // Only JSON bodies are accepted; any other content type gets 415 before the body is parsed.
    if (!AdminRequest::hasContentType(request, ContentTypes::ApplicationJSon))
        return Http::unsupportedMediaType();
    Http::ResponseData answer;
    const QJsonObject body =
        Http::getRequestJson(request, {NEW_LOGIN, NEW_PASSWORD, CURRENT_LOGIN, CURRENT_PASSWORD}, &answer);
    // getRequestJson reports its own failure through answer; any code other than Ok is returned
    // unchanged.
    if (answer.code != Http::Ok)
        return answer;
    for (const QString& key : {NEW_LOGIN, NEW_PASSWORD, CURRENT_LOGIN, CURRENT_PASSWORD}) {
        if (!body.value(key).isString())
            return refuse("change login data rejected: request fields are not strings",
                          Http::badRequest(QStringLiteral("Data is not string")));
    }
    // Both logins are lowered here. The current login is also compared case-insensitively, so the
    // lowering only changes what is stored as the new login.
    const QString newLogin = body.value(NEW_LOGIN).toString().toLower();
    const QString newPassword = body.value(NEW_PASSWORD).toString();
    const QString currentLogin = body.value(CURRENT_LOGIN).toString().toLower();
    const QString currentPassword = body.value(CURRENT_PASSWORD).toString();
    if (newLogin.isEmpty() || newPassword.isEmpty() || currentLogin.isEmpty() || currentPassword.isEmpty())
        return refuse("change login data rejected: one of login fields is empty",
                      Http::badRequest(QStringLiteral("One of login data is empty")));

    // The current credentials are checked before the new values are validated, so a caller who
    // does not know them cannot learn the login and password rules.
    Http::ResponseData checked = throttledCheck(request.clientIp, currentLogin, currentPassword);
    if (checked.code != Http::Ok)
        return checked;
    const QString loginProblem = Common::webLoginProblem(newLogin);
    if (!loginProblem.isEmpty())
        return refuse("change login data rejected: invalid new login", Http::badRequest(loginProblem));
    const QString passwordProblem = Common::webPasswordProblem(newPassword);
    if (!passwordProblem.isEmpty())
        return refuse("change login data rejected: invalid new password", Http::badRequest(passwordProblem));

    HttpServiceSettings* settings = HttpServiceSettings::instance();
    QSharedPointer<SqlConnection> connection(new SqlConnection);
    // The change runs in one transaction: a failed write or commit is rolled back and answers 500,
    // leaving the old credentials in place.
    if (!connection->isOpen() || !connection->startTransaction())
        return Http::internalServerError();
    if (!settings->changeLoginData(newLogin, newPassword, connection) || !connection->commitTransaction()) {
        connection->rollbackTransaction();
        return Http::internalServerError();
    }
    // Sessions opened with the old credentials end; the one that made the
    // change stays.
    HttpUserSessionStorage::getInstance()->removeOtherSessions(request.clientIp,
                                                               AuthorizationMiddleware::validSessionId(request));
    return Http::success();
}
