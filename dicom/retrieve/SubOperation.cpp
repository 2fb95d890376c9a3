#include "dicom/retrieve/SubOperation.h"

#include "dicom/io/DcmQIODeviceInputStream.h"

#include <QFile>
#include <QSharedPointer>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <cstring>

namespace SubOperation {

OFCondition failure(const QString& text)
{
    return makeOFCondition(OFM_dcmnet, DIMSEC_BADDATA, OF_error, text.toLocal8Bit().constData());
}

bool associationLost(const OFCondition& condition)
{
    return condition == DIMSE_SENDFAILED || condition == DIMSE_READPDVFAILED || condition == DIMSE_RECEIVEFAILED
           || condition == DUL_PEERABORTEDASSOCIATION || condition == DUL_NETWORKCLOSED;
}

unsigned char find(T_ASC_Association* association, const char* sopClassUid, const char* preferredTransferSyntaxUid,
                   bool asAcceptor)
{
    if (!association || !sopClassUid)
        return 0;
    unsigned char fallback = 0;
    const int count = ASC_countPresentationContexts(association->params);
    for (int i = 0; i < count; ++i) {
        T_ASC_PresentationContext context;
        if (ASC_getPresentationContext(association->params, i, &context).bad())
            continue;
        if (context.resultReason != ASC_P_ACCEPTANCE || std::strcmp(context.abstractSyntax, sopClassUid) != 0)
            continue;
        if (asAcceptor && context.acceptedRole != ASC_SC_ROLE_SCP && context.acceptedRole != ASC_SC_ROLE_SCUSCP)
            continue;
        if (preferredTransferSyntaxUid && std::strcmp(context.acceptedTransferSyntax, preferredTransferSyntaxUid) == 0)
            return context.presentationContextID;
        if (fallback == 0)
            fallback = context.presentationContextID;
    }
    return fallback;
}

OFCondition convert(DcmDataset* dataset, E_TransferSyntax target)
{
    const E_TransferSyntax current = dataset->getCurrentXfer();
    if (current == target)
        return EC_Normal;
    if (DcmXfer(current).isEncapsulated()) {
        const OFCondition decompressed = dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        if (decompressed.bad())
            return decompressed;
    }
    const OFCondition condition = dataset->chooseRepresentation(target, nullptr);
    if (condition.bad())
        return condition;
    if (!dataset->canWriteXfer(target))
        return failure(QStringLiteral("cannot convert the data set to ") + QString::fromLatin1(DcmXfer(target).getXferName()));
    return EC_Normal;
}

OFCondition readFile(const QString& path, DcmFileFormat& fileFormat, const QString& notOpened)
{
    QSharedPointer<QIODevice> file(new QFile(path));
    if (path.isEmpty() || !file->open(QIODevice::ReadOnly))
        return failure(notOpened);
    DcmQIODeviceInputStream stream(file);
    fileFormat.transferInit();
    const OFCondition condition = fileFormat.read(stream, EXS_Unknown, EGL_noChange, 4096);
    fileFormat.transferEnd();
    return condition;
}

} // namespace SubOperation
