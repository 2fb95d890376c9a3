#include "dicomweb/stow/StowParts.h"

#include "core/DiskUtils.h"
#include "core/Log.h"
#include "settings/ServicesSettings.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>

#include <QDir>
#include <QFile>
#include <QUuid>

namespace Stow {

namespace {

bool hasPreamble(const QByteArray& data) { return data.size() > 132 && data.mid(128, 4) == "DICM"; }

QString temporaryFolder()
{
    const QString folder = ServicesSettings::instance()->tmpFolder();
    QString whyNot;
    // The default folder lies in the shared temporary root: it must be the
    // server's own.
    const bool usable = folder == ServicesSettings::defaultTmpFolder() ? DiskUtils::makePrivateDir(folder, whyNot)
                                                                       : QDir().mkpath(folder);
    if (!usable) {
        Log::warning(QStringLiteral("StoreSinglepartMessageCommand: cannot create temporary directory ") + folder
                         + QStringLiteral(" ") + whyNot,
                     LogRanks::wado);
        return QString();
    }
    return folder;
}

} // namespace

bool readPart(const QByteArray& data, DcmFileFormat& file)
{
    if (data.isEmpty())
        return false;
    DcmInputBufferStream stream;
    stream.setBuffer(data.constData(), offile_off_t(data.size()));
    stream.setEos();
    file.transferInit();
    const OFCondition condition = file.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    file.transferEnd();
    DcmDataset* dataset = file.getDataset();
    return condition.good() && dataset && dataset->card() > 0;
}

QString writeIncomingFile(const QByteArray& data)
{
    const QString folder = temporaryFolder();
    if (folder.isEmpty())
        return QString();
    const QString path = QStringLiteral("%1/%2").arg(folder, QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (hasPreamble(data)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(data) == data.size()
            && file.flush()) {
            return path;
        }
        Log::warning(QStringLiteral("StoreSinglepartMessageCommand: cannot write ") + path + QStringLiteral(": ")
                         + file.errorString(),
                     LogRanks::wado);
        file.close();
        QFile::remove(path);
        return QString();
    }
    // A bare data set gets the meta information a DICOM file needs.
    DcmFileFormat file;
    if (!readPart(data, file))
        return QString();
    const OFCondition saved = file.saveFile(QFile::encodeName(path).constData(), EXS_Unknown);
    if (saved.bad()) {
        Log::warning(QStringLiteral("StoreSinglepartMessageCommand: cannot write ") + path + QStringLiteral(": ")
                         + QString::fromLatin1(saved.text()),
                     LogRanks::wado);
        QFile::remove(path);
        return QString();
    }
    return path;
}

} // namespace Stow
