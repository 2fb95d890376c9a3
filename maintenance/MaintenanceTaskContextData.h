#pragma once

#include "core/pipeline/PipelineContext.h"
#include "maintenance/MaintenanceTaskStatus.h"

#include <QMetaType>
#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

class DicomObject;
class UploadAssociations;

// The record of one instance travelling through an upload, compression or
// database-update pipeline. A command reads a copy, changes it and stores the
// whole record back; the data set is copied with it.
struct MaintenanceTaskContextData
{
    DcmDataset dataset;
    // Not owned: the task that runs the pipeline owns the record.
    DicomObject* dicomObject = nullptr;
    // The syntax the object is to have at the end of the run.
    E_TransferSyntax transferSyntax = EXS_Unknown;
    // The converted file written by the compression pipeline.
    QString tempFilePath;
    Statuses::MaintenanceTaskStatus status = Statuses::Unknown;
    // What failed, for the task's log line; empty on success.
    QString failure;
    // Not owned: the upload task's associations for its series; without
    // them each instance borrows one of its own.
    UploadAssociations* associations = nullptr;

    // The record held by the context; defaults when it holds none.
    static MaintenanceTaskContextData from(const PipelineContext* context)
    {
        return context->getContextData().value<MaintenanceTaskContextData>();
    }
};

Q_DECLARE_METATYPE(MaintenanceTaskContextData)
