#pragma once

#include "transfer/Context.h"

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class ArchiveThread;
class QFile;

// One archiver session: packs every stored instance of a study or a series
// into one zip archive in a folder of its own under the temporary folder, on
// its writer thread, and serves the finished archive in slices.
//
// m_lock guards the state, the progress fields, the error message and the
// whole of a result read. The session owns its writer until it is destroyed
// itself, so the destructor never waits on a thread object that is already
// gone; the writer reaches the session only through the locked setters.
class ArchiveContext : public QObject, public Context
{
public:
    static constexpr bool expires = false;

    enum State { Ready = 0, Processing = 1, Finished = 2, Canceled = 3, Failed = 4 };

    ArchiveContext();
    ~ArchiveContext() override;

    enum class Start { Started, NothingFound, Failed };
    // Starts packing the study's (else the series') instances; a study or
    // series without any is `NothingFound` and starts nothing.
    Start startProcess(const QString& studyUid, const QString& seriesUid);
    QJsonObject getStatusJson() const;
    // Sizes and offsets are 64-bit: archives of whole studies pass 2 GiB.
    QByteArray getResult(qint64& totalSize, qint64 offset, qint64 length);
    // The finished archive opened for reading, for answers streamed from the
    // file (a QByteArray stops short of 2 GiB); null when the session is not
    // finished or the archive cannot be opened. An open archive stays
    // readable after the session has deleted it.
    std::shared_ptr<QFile> openResult(qint64& totalSize);

    State getState() const;
    void setState(State state);
    void setErrorMessage(const QString& message);
    void addProcessedFile(const QString& seriesUid, const QString& sopInstanceUid);
    int getTotalFilesCount() const { return m_totalFilesCount; }
    QString getTmpPath() const { return m_folder; }
    QString getArchiveFilename() const;
    QString getArchivePath() const;
    bool atomicStartProcess();
    bool removeArchive();
    bool removeTmpDir();

    static QString stateText(State state);

private:
    State m_state = Ready;
    mutable QMutex m_lock;
    QString m_folder;
    QString m_uid;
    std::unique_ptr<ArchiveThread> m_writer;
    int m_totalFilesCount = 0;
    QString m_currentSeriesUid;
    QString m_lastProcessedFileUid;
    int m_filesProcessed = 0;
    QString m_errorMessage;

    bool fail(const QString& logLine, const QString& message);
};
