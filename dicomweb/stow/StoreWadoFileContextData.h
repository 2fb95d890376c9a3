#pragma once

#include "core/pipeline/CommandResult.h"
#include "dicomweb/stow/StoreWadoMessage.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <memory>

class DcmDataset;

// One STOW-RS request with its outcome, carried by value through the STOW
// pipeline. Copies share the response data set.
struct StoreWadoFileContextData
{
    // The Failed SOP Sequence exists in the response data set.
    bool hasFailedSopSequence = false;
    // 200 all stored, 202 some parts refused, 409 none stored. The route
    // answers from the response data set itself, which says the same.
    int statusCode = 200;
    // Every stored instance must belong to this study; empty: any study.
    QString studyUid;
    // "http://" and the request's Host: where Retrieve URLs start.
    QString retrieveBase;
    // The parts still in play, in request order.
    QVector<StoreWadoMessage> messages;
    // The store response: Referenced SOP Sequence and Failed SOP Sequence.
    QSharedPointer<DcmDataset> resultDataset;
};

Q_DECLARE_METATYPE(StoreWadoFileContextData)

class PipelineContext;

// The request's record out of a pipeline context; false when the context
// holds something else.
bool readStowRecord(const PipelineContext* context, StoreWadoFileContextData& record);

// Ends a step that dropped parts: keeps `remaining`; with none left the
// request has nothing to store (409, logged) and the step fails.
CommandResult keepRemaining(PipelineContext* context, StoreWadoFileContextData& record,
                            const QVector<StoreWadoMessage>& remaining, const QString& noneLeftWarning);

// Adds one item to the response's Failed SOP Sequence.
void addFailedSop(StoreWadoFileContextData& record, const QSharedPointer<DicomObject>& object,
                  unsigned short reason);
