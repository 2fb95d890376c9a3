#pragma once

#include "transfer/Context.h"

#include <QJsonArray>
#include <QMutex>
#include <QSet>
#include <QStringList>

#include <memory>

class QFile;

namespace Http {
struct Request;
}

// One import from a peer: files arrive whole or in chunks into the session's
// folder under the temporary folder, and each commit runs every file
// completed since the last one through the store pipeline, as a file received
// by C-STORE. Expires when no request names it for the import timeout.
//
// m_lock guards every field and the session's folder; a commit holds it for
// its whole run. Lock order: the registry's lock before this one, this one
// before the store pipeline's.
class ReceiverContext : public Context
{
public:
    static constexpr bool expires = true;

    enum CommitResult { Committed = 0, CommitCanceled = 1, NothingQueued = 2, SomeFailed = 3 };

    ReceiverContext();
    ~ReceiverContext() override;

    qint64 lifetime() const override;

    int receive(const Http::Request& request, std::unique_ptr<QFile>& file);
    bool importFile(const QString& path);
    int commitFiles();
    void stopImport();
    bool importIsCancel() const;

    // Pages: first < 0 counts as 0; count -1 (or past the end) runs to the end.
    QJsonArray getOkList(qint64 first, qint64 count, int* total) const;
    QJsonArray getFails(qint64 first, qint64 count, int* total) const;
    QStringList getImportingFilesNames(qint64 first, qint64 count, int* total) const;

    QString getTmpFilesFolder() const;

private:
    enum class Removal { Background, Inline };
    void cancel(Removal removal);
    void removeTmpFilesFolder(Removal removal);

    mutable QMutex m_lock;
    QStringList m_queue;
    // The names of every file completed in this session, queued or
    // committed.
    QSet<QString> m_received;
    QJsonArray m_failed;
    QJsonArray m_committed;
    bool m_canceled = false;
    // Set by the first receive: a session that never received a file has
    // no folder to remove and needs no settings when it goes.
    QString m_folder;
    QString m_tmpRoot;
};
