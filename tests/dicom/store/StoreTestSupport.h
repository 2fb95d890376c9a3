#pragma once

#include "core/SqlConnection.h"
#include "events/Event.h"
#include "events/EventSource.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QTemporaryDir>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

// The values of one synthetic instance; an empty UID leaves its element out.
struct TestInstance
{
    QString studyUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.1");
    QString seriesUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.1.1");
    QString sopUid = QStringLiteral("1.2.826.0.1.3680043.9.7002.1.1.1");
    QString patientId = QStringLiteral("PID1");
    QByteArray pixels = QByteArray(64, 'x');
};

// Writes the instance as a DICOM file (explicit little endian, with meta
// header); returns false when the toolkit cannot.
bool writeDicomFile(const QString& path, const TestInstance& instance);

QByteArray readAll(const QString& path);

// Every event raised while it lives, with whether the study it names (for a
// new-study event) was visible to another connection at that moment.
class EventRecorder
{
public:
    EventRecorder();
    ~EventRecorder();

    QList<EventType> types() const;
    int count(EventType type) const;
    // For each new-study event: was its row committed when it was raised?
    QList<bool> studyCommittedAtEvent() const;
    QString lastFailedFileName() const;

private:
    QMetaObject::Connection m_connection;
    mutable QMutex m_mutex;
    QList<EventType> m_types;
    QList<bool> m_studyCommitted;
    QString m_lastFailedFileName;
};

// Number of rows a statement counts, on a connection of its own.
int countRows(const QString& sql);
bool runSql(const QString& sql);
