#pragma once

#include <QMetaType>
#include <QSharedPointer>
#include <QString>

class DicomObject;
class DcmFileFormat;

// One object's way through the conversion pipeline.
struct ConvertFileContextData
{
    QSharedPointer<DicomObject> object;
    // The stored file as read; its data set is converted in place.
    QSharedPointer<DcmFileFormat> fileFormat;
    // The toolkit's E_TransferSyntax wanted; no command changes it.
    int targetTransferSyntax = 0;
    QString filePath;
};

Q_DECLARE_METATYPE(ConvertFileContextData)
