/*
 * Turns STOW-RS parts into complete DICOM files in the server's temporary folder. A part already
 * holding a 128-byte preamble and "DICM" is written or kept byte for byte. A bare data set is
 * parsed with the toolkit and saved anew so it gains file meta information. Every new file gets a
 * fresh UUID name, and each failure returns an empty path after logging.
 */
#include "dicomweb/stow/StowParts.h"

#include "core/DiskUtils.h"
#include "core/Log.h"
#include "http-server/Part.h"
#include "settings/ServicesSettings.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>

#include <QDir>
#include <QFile>
#include <QUuid>

namespace Stow {

namespace {

// "DICM" sits at bytes 128 to 131, right after the preamble. A size above 132 also requires data
// after the prefix.
bool hasPreamble(const QByteArray& data) { return data.size() > 132 && data.mid(128, 4) == "DICM"; }

bool fileHasPreamble(const QString& path)
{
    QFile file(path);
    // Each step short-circuits, so a file that cannot be opened, is too short or cannot be seeked
    // counts as having no preamble.
    return file.open(QIODevice::ReadOnly) && file.size() > 132 && file.seek(128) && file.read(4) == "DICM";
}

QString newIncomingPath(const QString& folder)
{
    return QStringLiteral("%1/%2").arg(folder, QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// Saves `file` as a complete DICOM file under a new name of the temporary
// folder; empty on failure (logged).
QString saveIncomingFile(DcmFileFormat& file)
{
    const QString folder = temporaryFolder();
    if (folder.isEmpty())
        return QString();
    const QString path = newIncomingPath(folder);
    const OFCondition saved = file.saveFile(QFile::encodeName(path).constData(), EXS_Unknown);
    if (saved.bad()) {
        Log::warning(QStringLiteral("StoreSinglepartMessageCommand: cannot write ") + path + QStringLiteral(": ")
                         + QString::fromLatin1(saved.text()),
                     LogRanks::wado);
        // The half-written file is removed so no partial file stays in the folder.
        QFile::remove(path);
        return QString();
    }
    return path;
}

} // namespace

QString temporaryFolder()
{
    // The default folder lies in the shared temporary root: it must be the
    // server's own.
    QString whyNot;
    const QString folder = ServicesSettings::instance()->readyWorkFolder(whyNot);
    if (folder.isEmpty())
        Log::warning(QStringLiteral("StoreSinglepartMessageCommand: cannot create temporary directory ")
                         + ServicesSettings::instance()->workFolder() + QStringLiteral(" ") + whyNot,
                     LogRanks::wado);
    return folder;
}

bool readPart(const QByteArray& data, DcmFileFormat& file)
{
    if (data.isEmpty())
        return false;
    DcmInputBufferStream stream;
    stream.setBuffer(data.constData(), offile_off_t(data.size()));
    // setEos marks the buffer as all the input there is, so the read stops at the data's end
    // instead of waiting for more.
    stream.setEos();
    file.transferInit();
    const OFCondition condition = file.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    file.transferEnd();
    DcmDataset* dataset = file.getDataset();
    return condition.good() && dataset && dataset->card() > 0;
}

bool readPartFile(const QString& path, DcmFileFormat& file)
{
    const OFCondition condition =
        file.loadFile(QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect);
    DcmDataset* dataset = file.getDataset();
    return condition.good() && dataset && dataset->card() > 0;
}

QString incomingFileOf(const Http::Part& part)
{
    // A part held in memory is written out. A received file that already has a preamble is used
    // where it lies, with no copy.
    if (part.filePath.isEmpty())
        return writeIncomingFile(part.data);
    if (fileHasPreamble(part.filePath))
        return part.filePath;
    DcmFileFormat file;
    // A received file without a preamble is parsed and saved under a new name, so the original
    // part file stays as it was.
    if (!readPartFile(part.filePath, file))
        return QString();
    return saveIncomingFile(file);
}

QString writeIncomingFile(const QByteArray& data)
{
    const QString folder = temporaryFolder();
    if (folder.isEmpty())
        return QString();
    const QString path = newIncomingPath(folder);
    if (hasPreamble(data)) {
        QFile file(path);
        // NewOnly makes the open fail if the name already exists. A short write counts as failure,
        // like a failed open or flush.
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
    return saveIncomingFile(file);
}

} // namespace Stow
