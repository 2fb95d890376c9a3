#pragma once

#include <QObject>

// Collector of processing times and counts. Reports are accepted and nothing
// is kept: it is the single place where such figures would be gathered.
class Profiler : public QObject
{
    Q_OBJECT
public:
    enum StatName {
        CStoreTime = 0,
        CFindTime,
        CGetTime,
        CMoveTime,
        NActionTime,
        MwlCFindTime,
        MwlNCreateTime,
        MwlNSetTime,
        UploadTime,
        CompressionTime,
        RemoveTime,
        UpdateDatabaseTime
    };

    static Profiler* getInstance();

    void addTime(StatName name, qint64 milliseconds);
    void increaseNewStudyCount();
    void increaseNewSeriesCount();
    void increaseNewObjectCount();

private:
    Profiler() = default;
};
