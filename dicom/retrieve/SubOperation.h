#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <dcmtk/ofstd/ofcond.h>

#include <QString>

struct T_ASC_Association;
class DcmDataset;
class DcmFileFormat;

// The steps of one C-STORE sub-operation of a retrieve that C-GET and C-MOVE
// share.
namespace SubOperation {

// A failed sub-operation with its own text.
OFCondition failure(const QString& text);

// True when the condition says the association is gone (send failed, peer
// aborted, connection closed): no later sub-operation can go on it.
bool associationLost(const OFCondition& condition);

// The accepted presentation context on which an instance of the SOP class
// may be sent by C-STORE from our side of the association, preferring one
// in the given transfer syntax; 0 when there is none. On an association the
// peer opened (C-GET) only contexts it accepted in the SCP role count.
unsigned char find(T_ASC_Association* association, const char* sopClassUid, const char* preferredTransferSyntaxUid,
                   bool asAcceptor);

// Brings the data set into the target transfer syntax: an encapsulated data
// set is first decompressed, then encoded with the toolkit's default
// parameters. Fails when the result cannot be written in the target.
OFCondition convert(DcmDataset* dataset, E_TransferSyntax target);

// Reads a DICOM file through a Qt device (the device lives as long as
// values of the data set are still to be loaded from it). `notOpened` is the
// condition's text when the file cannot be opened.
OFCondition readFile(const QString& path, DcmFileFormat& fileFormat, const QString& notOpened);

} // namespace SubOperation
