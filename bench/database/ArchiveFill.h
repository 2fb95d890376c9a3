#pragma once

// Writes benchmark studies through the data-access classes, row by row as
// the store pipeline writes a received study: the study, each series with
// its status row, each instance. Shared by the DAO benchmark and the
// archive-filling program, so both measure archives of the same shape.

#include <QString>
#include <QStringList>

namespace ArchiveFill {

constexpr int kInstancesPerSeries = 25;
constexpr int kSurnames = 500;

// What the studies look like and where their files go.
struct Shape {
    int seriesPerStudy = 4;
    // Storage device whose rows the instances name.
    int deviceId = -1;
    // Its folder; with templateFiles given, each instance's file is made
    // there, at the path the server itself would store it under, as a hard
    // link to one of the templates (so the storage is real but small).
    QString storagePath;
    QStringList templateFiles;
    // Every n-th study (0: none) belongs to a patient named DOE^JANE…, the
    // others to SURNAME<i mod 500>^GIVEN….
    int doeEvery = 0;
};

QString studyUid(int i);
// 2020-01-01 plus (i mod 1800) days: about five years of studies, in
// arrival order within each five years.
QString studyDate(int i);

// Study i with its series and instances, in one transaction. On failure
// `error` says what failed.
bool storeStudy(int i, const Shape& shape, QString* error = nullptr);

// Table statistics as a server that has grown to this size has them.
bool refreshStatistics(QString* error = nullptr);

} // namespace ArchiveFill
