#pragma once

#include "core/pipeline/Command.h"

#include <QSharedPointer>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctagkey.h>
#include <dcmtk/ofstd/ofcond.h>

class DcmFileFormat;
class QIODevice;

// First step of the maintenance pipelines: reads the stored file of the
// record's instance into the record's data set and notes the syntax it was
// read in. Values longer than 4096 bytes stay in the file until first used.
class LoadDicomObjectCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;

    // Reads an open file into `fileFormat` in the syntax it was written in;
    // values over 4096 bytes stay in the file until first used, and the top
    // level elements from `stopTag` on are not read at all.
    static OFCondition readFile(const QSharedPointer<QIODevice>& file, DcmFileFormat& fileFormat,
                                const DcmTagKey& stopTag = DCM_UndefinedTagKey);
};
