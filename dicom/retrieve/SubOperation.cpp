/*
 * Prepares one instance for a retrieve's C-STORE: reads the stored file, picks the accepted
 * presentation context that carries it, and converts the data set in place into that context's
 * syntax. chooseContext() walks the candidates from candidateSyntaxes(), best first, and skips
 * those the peer did not accept for the SOP class or that would lose pixels. It converts through
 * convert() or, for a preferred encapsulated syntax, changeRepresentation(), then checks that Bits
 * Stored did not shrink.
 */
#include "dicom/retrieve/SubOperation.h"

#include "core/Log.h"
#include "dicom/codec/PixelByteOrder.h"
#include "dicom/codec/SyntaxBits.h"
#include "dicom/codec/TargetRepresentation.h"
#include "dicom/io/DcmQIODeviceInputStream.h"

#include <QFile>
#include <QSharedPointer>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace SubOperation {

OFCondition failure(const QString& text)
{
    return makeOFCondition(OFM_dcmnet, DIMSEC_BADDATA, OF_error, text.toLocal8Bit().constData());
}

OFCondition convert(DcmDataset* dataset, E_TransferSyntax target)
{
    if (dataset->getCurrentXfer() == target)
        return EC_Normal;
    // chooseUncompressed is asked for explicit little endian when the target is encapsulated, and
    // for the target itself otherwise, so implicit little endian, for example, is reached in one
    // step.
    const bool encodes = DcmXfer(target).isEncapsulated();
    OFCondition condition = PixelByteOrder::chooseUncompressed(dataset, encodes ? EXS_LittleEndianExplicit : target);
    if (condition.good() && encodes)
        condition = dataset->chooseRepresentation(target, nullptr);
    if (condition.bad())
        return condition;
    // A representation change can succeed while the data set still cannot be written in the
    // target; that counts as a failure too.
    if (!dataset->canWriteXfer(target))
        return failure(QStringLiteral("cannot convert the data set to ") + QString::fromLatin1(DcmXfer(target).getXferName()));
    return EC_Normal;
}

namespace {

// Whether sending the data set in `target` would lose pixel information
// that it has now: a lossy syntax other than the current one, or one that
// keeps fewer bits than are stored. Objects without pixels lose nothing.
bool degrades(DcmDataset* dataset, E_TransferSyntax target)
{
    if (!dataset->tagExists(DCM_PixelData) || target == dataset->getCurrentXfer())
        return false;
    return DcmXfer(target).isLossy();
}

// The syntaxes to try, best first: the preferred one, the current one,
// explicit and implicit little endian, then every other lossless syntax the
// peer accepted for the class.
std::vector<QByteArray> candidateSyntaxes(const Destination& destination, const QByteArray& current,
                                          const char* sopClassUid)
{
    std::vector<QByteArray> order = MoveContexts::sendingOrder(current, destination.preferredSyntax);
    for (const MoveContexts::Accepted& context : destination.accepted) {
        // Only contexts for this SOP class in lossless syntaxes are added, in the order the peer's
        // contexts were copied, each syntax once.
        if (context.sopClassUid != sopClassUid || !DcmXfer(context.transferSyntaxUid.constData()).isLossless())
            continue;
        if (std::find(order.begin(), order.end(), context.transferSyntaxUid) == order.end())
            order.push_back(context.transferSyntaxUid);
    }
    return order;
}

} // namespace

OFCondition chooseContext(const Destination& destination, DcmDataset* dataset, const char* sopClassUid,
                          unsigned char& presentationContextId)
{
    const QByteArray& preferred = destination.preferredSyntax;
    const QByteArray stored = DcmXfer(dataset->getCurrentXfer()).getXferID();
    Uint16 bitsBefore = 0;
    const bool hasBitsStored = dataset->findAndGetUint16(DCM_BitsStored, bitsBefore).good();
    bool refusedLossy = false;
    for (const QByteArray& syntax : candidateSyntaxes(destination, stored, sopClassUid)) {
        const unsigned char contextId = MoveContexts::accepted(destination.accepted, sopClassUid, syntax.constData());
        if (contextId == 0)
            continue;
        const E_TransferSyntax target = DcmXfer(syntax.constData()).getXfer();
        // A lossy target other than the current syntax passes only as the preferred syntax that
        // keeps every stored bit. A native instance whose class the peer accepted only in a lossy,
        // non-preferred syntax is skipped on each candidate and ends in the lossy failure below.
        // An instance already stored lossy goes out as stored when that syntax was accepted.
        if (degrades(dataset, target) && (syntax != preferred || !SyntaxBits::keepsBitsStored(dataset, target))) {
            refusedLossy = true;
            continue;
        }
        OFCondition converted = EC_Normal;
        if (dataset->getCurrentXfer() != target) {
            if (syntax == preferred && DcmXfer(target).isEncapsulated()) {
                // Our own parameters for the destination's choice, from
                // the uncompressed pixels.
                converted = convert(dataset, EXS_LittleEndianExplicit);
                if (converted.good())
                    converted = changeRepresentation(target, dataset);
                if (converted.good() && !dataset->canWriteXfer(target))
                    converted = failure(QStringLiteral("cannot write the data set in ") + syntax);
            } else {
                converted = convert(dataset, target);
            }
        }
        Uint16 bitsAfter = 0;
        // Checked after any conversion: e.g. Bits Stored 12 before and 8 after fails the whole
        // sub-operation at once, with no later candidate tried.
        if (converted.good() && hasBitsStored && dataset->findAndGetUint16(DCM_BitsStored, bitsAfter).good()
            && bitsAfter < bitsBefore)
            return failure(QStringLiteral("converting to %1 would reduce Bits Stored from %2 to %3")
                               .arg(QString::fromLatin1(syntax))
                               .arg(bitsBefore)
                               .arg(bitsAfter));
        if (converted.good()) {
            presentationContextId = contextId;
            return EC_Normal;
        }
        // A failed conversion to the preferred syntax is only logged and the next candidate is
        // tried; a failed conversion to any other candidate ends the call with its condition.
        if (syntax == preferred)
            Log::warning(QStringLiteral(" C-Move: cannot change representation to the preferred Transfer Syntax.")
                             + QStringLiteral(" Try store this in current Transfer Syntax. Error: ")
                             + QString::fromLocal8Bit(converted.text()),
                         LogRanks::dicomCore);
        else
            return converted;
    }
    // Reached when no candidate was both accepted and usable; the text tells a peer that offered
    // only lossy syntaxes apart from one that offered none of the tried syntaxes.
    if (refusedLossy)
        return failure(QStringLiteral("%1 accepted %2 only in lossy syntaxes: the %3 pixels are not sent degraded")
                           .arg(destination.aeTitle, QString::fromLatin1(sopClassUid), QString::fromLatin1(stored)));
    return failure(QStringLiteral("%1 accepted no presentation context for %2 in %3")
                       .arg(destination.aeTitle, QString::fromLatin1(sopClassUid), QString::fromLatin1(stored)));
}

OFCondition readFile(const QString& path, DcmFileFormat& fileFormat, const QString& notOpened)
{
    // Held by a shared pointer because the stream keeps the device: values longer than the
    // 4096-byte read limit stay in the file and are loaded from it later.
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

OFCondition changeRepresentation(E_TransferSyntax target, DcmDataset* dataset)
{
    std::unique_ptr<DcmRepresentationParameter> parameter;
    // parameterFor chooses the parameters per syntax; the unique_ptr frees them once the
    // representation has been chosen.
    if (!TargetRepresentation::parameterFor(target, parameter))
        return EC_IllegalParameter;
    return dataset->chooseRepresentation(target, parameter.get());
}
