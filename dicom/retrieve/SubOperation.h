#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <dcmtk/ofstd/ofcond.h>

#include <QByteArray>
#include <QString>

#include "dicom/retrieve/MoveContexts.h"

#include <vector>

struct T_ASC_Association;
class DcmDataset;
class DcmFileFormat;

// The steps of one C-STORE sub-operation of a retrieve that C-GET and C-MOVE
// share.
namespace SubOperation {

// A failed sub-operation with its own text.
OFCondition failure(const QString& text);

// Brings the data set into the target transfer syntax: an encapsulated data
// set is first decompressed, then encoded with the toolkit's default
// parameters. Fails when the result cannot be written in the target.
OFCondition convert(DcmDataset* dataset, E_TransferSyntax target);

// What choosing the context of an instance needs to know of the peer that
// receives it, copied so that worker threads read nothing the sending
// thread owns.
struct Destination
{
    // Contexts the peer accepted for our C-STOREs.
    std::vector<MoveContexts::Accepted> accepted;
    // The syntax the peer's AE title row asks for; empty for "as stored".
    QByteArray preferredSyntax;
    QString aeTitle;
};

// Picks the accepted context an instance goes on and brings the data set
// into its syntax. Pixels are never degraded without the peer asking: a
// lossy syntax other than the stored one is used only when it is the
// peer's preferred syntax and holds every stored bit. With no context
// that keeps the pixels the sub-operation fails.
OFCondition chooseContext(const Destination& destination, DcmDataset* dataset, const char* sopClassUid,
                          unsigned char& presentationContextId);

// Reads a DICOM file through a Qt device (the device lives as long as
// values of the data set are still to be loaded from it). `notOpened` is the
// condition's text when the file cannot be opened.
OFCondition readFile(const QString& path, DcmFileFormat& fileFormat, const QString& notOpened);

} // namespace SubOperation

// Converts the data set to the target syntax with the representation
// parameters this server uses for it; EC_IllegalParameter for a syntax it
// does not convert to.
OFCondition changeRepresentation(E_TransferSyntax target, DcmDataset* dataset);
