// Fills a server's database (the DB_* variables, as the server reads them)
// with benchmark studies through the data-access classes, and hard-links
// each instance's file from a few real stored files. bench/database/fill.sh
// provisions the database and runs it; see there.
//
//   bench_fill_archive STORAGE_FOLDER [TEMPLATE_FILE...]
//
// QV_BENCH_STUDIES [1000] studies i in [QV_BENCH_FIRST [0], FIRST+STUDIES),
// each of 2 series x 25 instances, written by QV_BENCH_THREADS [8] threads
// on connections of their own (a study a transaction, as received studies
// are written). Without template files no files are made.

#include "bench/database/ArchiveFill.h"
#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/DicomStorageDevicesDAO.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

int environmentInt(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value >= 0 ? value : fallback;
}

// The storage device of `path`, made when the database has none.
int storageDevice(const QString& path)
{
    {
        SqlConnection connection;
        connection->prepare(QStringLiteral("SELECT ID FROM DICOM_STORAGE_DEVICES WHERE STORAGE_PATH = :path"));
        connection->bindValue(QStringLiteral(":path"), path);
        if (!connection->exec())
            return -1;
        if (connection->next())
            return connection->value(0).toInt();
    }
    DicomStorageDevice device(-1, path, true, 100000);
    int id = -1;
    return DicomStorageDevicesDAO::insert(device, id) ? id : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Log::setLevel(Log::WARN);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: bench_fill_archive STORAGE_FOLDER [TEMPLATE_FILE...]\n");
        return 2;
    }
    ArchiveFill::Shape shape;
    shape.storagePath = QDir(arguments.first()).absolutePath();
    for (const QString& file : arguments.mid(1))
        shape.templateFiles.append(QFileInfo(file).absoluteFilePath());
    shape.seriesPerStudy = 2;
    shape.doeEvery = 20;
    shape.deviceId = storageDevice(shape.storagePath);
    if (shape.deviceId < 0) {
        std::fprintf(stderr, "cannot find or add the storage device %s\n", qPrintable(shape.storagePath));
        return 1;
    }
    const int first = environmentInt("QV_BENCH_FIRST", 0);
    const int studies = environmentInt("QV_BENCH_STUDIES", 1000);
    const int threads = qMax(1, environmentInt("QV_BENCH_THREADS", 8));

    std::atomic<int> next{first};
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = next++; i < first + studies && !stop; i = next++) {
                QString error;
                if (!ArchiveFill::storeStudy(i, shape, &error)) {
                    std::fprintf(stderr, "study %d: %s\n", i, qPrintable(error));
                    stop = true;
                    return;
                }
                const int count = ++done;
                if (count % 1000 == 0)
                    std::fprintf(stderr, "filled %d of %d studies (%.1f s)\n", count, studies,
                                 timer.elapsed() / 1000.0);
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    if (stop)
        return 1;
    const double seconds = timer.elapsed() / 1000.0;
    QString error;
    if (!ArchiveFill::refreshStatistics(&error))
        std::fprintf(stderr, "statistics not refreshed: %s\n", qPrintable(error));
    const double instances = double(studies) * shape.seriesPerStudy * ArchiveFill::kInstancesPerSeries;
    std::printf("filled %d studies, %.0f instances in %.1f s (%.0f instances/s, %d threads)\n", studies, instances,
                seconds, instances / seconds, threads);
    return 0;
}
