#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QByteArray>
#include <QString>

#include <memory>

namespace DatasetTestSupport {

// Builds a dataset from dcmdump-style text with DCMTK's dump2dcm, the way a
// modality's object would arrive; null (with a test failure) when it cannot.
std::unique_ptr<DcmFileFormat> fromDump(const QByteArray& dumpBytes);
// The same for text written in UTF-8 but meant as Latin-1 bytes (ISO_IR 100).
std::unique_ptr<DcmFileFormat> fromLatin1Dump(const QString& dumpText);

// dcmdump's view of a dataset, without its meta header.
QString dump(DcmDataset* dataset);

} // namespace DatasetTestSupport
