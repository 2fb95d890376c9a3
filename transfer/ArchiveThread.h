#pragma once

#include <QThread>
#include <QVector>

class ArchiveContext;
class DicomObject;

// Writes the zip archive of one archiver session: one deflated entry per
// instance record, named by its Series Instance UID, "/" and the stored
// file's name (ZipPacker deflates them on every core). Owned by its session,
// whose destructor waits for it. The interruption request is honoured between
// two files, never inside one.
class ArchiveThread : public QThread
{
public:
    // Takes the records over.
    ArchiveThread(ArchiveContext* session, QVector<DicomObject*> records);
    ~ArchiveThread() override;

protected:
    void run() override;

private:
    ArchiveContext* const m_session;
    QVector<DicomObject*> m_records;
};
