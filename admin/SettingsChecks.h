#pragma once

#include <QString>
#include <QVariantHash>
#include <QVector>

// Checks of setting values shared by the module settings routes and the
// settings backup.
namespace Common {
// A whole address as the notification e-mails need it, taken as sent (no
// trimming); an empty text is refused.
bool isValidEmail(const QString& address);

// One port the server listens on: the administration port always, a
// service's port while that service is enabled.
struct ListeningPort
{
    QString portKey;
    QString enabledKey; // empty: always listening
    int port = 0;
    bool enabled = true;
};

// The listening ports as the settings stand now.
QVector<ListeningPort> listeningPorts();
// `ports` with the values of `changes` (setting keys to values) put in.
QVector<ListeningPort> withChanges(QVector<ListeningPort> ports, const QVariantHash& changes);
// Empty when the ports of `after` that listen are apart and each lies in
// 1024 to 65535 (DICOM's 104 for a DICOM service, or a port that stays as
// it was in `before`); otherwise the reason.
QString listeningPortsProblem(const QVector<ListeningPort>& before, const QVector<ListeningPort>& after);

// Empty when `folder` may become the temporary folder, whose contents the
// server deletes at start: an absolute path naming the folder it already
// is, one that does not exist yet or one that holds the server's marker
// file; otherwise the reason.
QString temporaryFolderProblem(const QString& folder, const QString& current);
// What a change of settings (keys to values) would leave wrong as a whole:
// listening ports, the temporary folder; empty when nothing.
QString configurationProblem(const QVariantHash& changes);
// After a change has been stored: a temporary folder it names that does
// not exist yet is made now, with the server's marker file, so that it can
// be chosen again later.
void makeNewTemporaryFolder(const QVariantHash& changes);
// The administrator's login and password policy; empty when the value
// may be set, otherwise the reason.
QString webLoginProblem(const QString& login);
QString webPasswordProblem(const QString& password);
// A trusted proxy list that trusts every address, or a cross-origin list
// that allows every origin; empty when neither.
QString trustedProxiesProblem(const QString& list);
QString corsOriginsProblem(const QString& list);
} // namespace Common
