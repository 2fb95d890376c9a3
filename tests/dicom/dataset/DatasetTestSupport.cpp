/*
 * Turns dcmdump-style text into an in-memory DCMTK file by writing it to a temporary directory,
 * running dump2dcm on it and loading the output. dump goes the other way: it saves a dataset and
 * reads dcmdump's text back.
 */
#include "DatasetTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace DatasetTestSupport {

std::unique_ptr<DcmFileFormat> fromDump(const QByteArray& dumpBytes)
{
    QTemporaryDir dir;
    QFile in(dir.filePath("in.dump"));
    if (!in.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write dump";
        return nullptr;
    }
    in.write(dumpBytes);
    in.close();
    QProcess p;
    p.start("dump2dcm", {"-q", dir.filePath("in.dump"), dir.filePath("out.dcm")});
    // A run over 30 seconds or a nonzero exit counts as failure. ADD_FAILURE does not stop the
    // test, so callers must assert on the null result.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << "dump2dcm failed: " << p.readAllStandardError().constData();
        return nullptr;
    }
    auto file = std::make_unique<DcmFileFormat>();
    if (file->loadFile(dir.filePath("out.dcm").toLocal8Bit().constData()).bad()) {
        ADD_FAILURE() << "cannot load dump2dcm output";
        return nullptr;
    }
    return file;
}

std::unique_ptr<DcmFileFormat> fromLatin1Dump(const QString& dumpText)
{
    return fromDump(dumpText.toLatin1());
}

QString dump(DcmDataset* dataset)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("d.dcm");
    // A dataset that cannot be saved yields an empty string. A dcmdump failure shows only as
    // missing output.
    if (dataset->saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).bad())
        return QString();
    QProcess p;
    p.start("dcmdump", {"-q", "-f", "+L", path});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace DatasetTestSupport
