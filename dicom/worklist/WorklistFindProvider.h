/*
 * DIMSE_findProvider calls the callback once per response, with a responseCount that grows from 1,
 * until the status it sets is no longer Pending. Context lives on run's stack and is handed to
 * every call. The first call runs the search and records the level check, any failure and the
 * asked character set, and later calls only read them. Every call copies the message ID and SOP
 * class from the request, and a guard dumps the outgoing response at trace level when the call
 * returns.
 */
#pragma once

#include "core/FunctionGuard.h"
#include "core/Log.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/dataset/DicomTextCodec.h"
#include "dicom/net/NServiceMessages.h"
#include "dicom/worklist/DimseStatus.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmnet/dimse.h>

#include <QVector>

// The C-FIND exchange shared by the modality worklist and the unified
// procedure step search: one search on the first response, then one pending
// response per found entry, then the final one. `Search` names the entry
// type, the log source and texts, and how keys are read and searched. A
// search that fails is answered with a failure, never as an empty worklist:
// a modality would take that for "nothing scheduled".
template <typename Search>
class WorklistFindProvider
{
public:
    using Entry = typename Search::Entry;

    struct Context
    {
        // Filled once on the first call; entry i answers response i+1.
        QVector<Entry> results;
        // Set false when the identifier carries a Query/Retrieve Level.
        bool worklistLevel = true;
        // Set when Search::find reports failure; results are cleared then.
        bool searchFailed = false;
        // Handed to Search::find; not read by this class.
        int total = 0;
        // Read from the first identifier and applied to every answer's data set.
        QString askedCharacterSet;
    };

    static OFCondition run(T_ASC_Association* association, T_DIMSE_Message* message,
                           unsigned char presentationContextId, int connectionNumber)
    {
        Context context;
        const OFCondition condition =
            DIMSE_findProvider(association, presentationContextId, &message->msg.CFindRQ, &callback, &context,
                               DIMSE_BLOCKING, 0);
        if (condition.bad())
            LOG_ERROR(Search::logSource(), connectionNumber) << " C-FIND provider failed. Text: " << condition.text();
        return condition;
    }

    static void callback(void* data, OFBool cancelled, T_DIMSE_C_FindRQ* request, DcmDataset* identifier,
                         int responseCount, T_DIMSE_C_FindRSP* response, DcmDataset** responseIdentifier,
                         DcmDataset** statusDetail)
    {
        auto* context = static_cast<Context*>(data);
        response->MessageIDBeingRespondedTo = request->MessageID;
        Dicom::copyUid(response->AffectedSOPClassUID, request->AffectedSOPClassUID);
        response->opts = O_FIND_AFFECTEDSOPCLASSUID;
        *responseIdentifier = nullptr;

        // Runs on every return path, so it dumps whatever identifier the response ends with,
        // including none.
        FunctionGuard dump([&] {
            if (Log::level() > Log::TRACE)
                return;
            OFString text;
            DIMSE_dumpMessage(text, *response, DIMSE_OUTGOING, *responseIdentifier);
            LOG_TRACE(Search::logSource(), -1) << " C-FIND SCP RSP: \n" << text.c_str();
        });

        // A cancel ends the exchange with the Cancel status before any lookup of results.
        if (cancelled) {
            response->DimseStatus = DimseStatus::Cancel;
            return;
        }
        // Only the first call searches; later calls reuse the stored results.
        if (responseCount == 1) {
            if (Log::level() <= Log::TRACE) {
                OFString text;
                DIMSE_dumpMessage(text, *request, DIMSE_INCOMING, identifier);
                LOG_TRACE(Search::logSource(), -1) << " C-FIND SCP RQ: \n" << text.c_str();
            }
            if (hasQueryRetrieveLevel(identifier)) {
                context->worklistLevel = false;
                LOG_ERROR(Search::logSource(), -1) << " HandlerCFind: Cannot define search level";
            } else if (!Search::find(identifier, context->results, context->total)) {
                LOG_ERROR(Search::logSource(), -1) << " HandlerCFind: the search failed";
                context->results.clear();
                context->searchFailed = true;
            }
            // Read even when the level check or the search failed.
            context->askedCharacterSet = DicomTextCodec::askedCharacterSet(identifier);
        }
        // Neither Cancel, IdentifierDoesNotMatchSopClass nor UnableToProcess is Pending, so each
        // of these returns ends the exchange.
        if (!context->worklistLevel) {
            LOG_ERROR(Search::logSource(), -1) << " HandlerCFind: search level is not " << Search::levelName();
            response->DimseStatus = DimseStatus::IdentifierDoesNotMatchSopClass;
            return;
        }
        if (context->searchFailed) {
            response->DimseStatus = DimseStatus::UnableToProcess;
            return;
        }
        // With 3 results, calls 1 to 3 send Pending with entries 0 to 2 and call 4 sends Success;
        // with no results, the first call already sends Success.
        if (responseCount > context->results.size()) {
            response->DimseStatus = DimseStatus::Success;
            return;
        }
        response->DimseStatus = DimseStatus::Pending;
        const Entry& entry = context->results.at(responseCount - 1);
        if (entry.steps.isEmpty()) {
            LOG_ERROR(Search::logSource(), -1) << " HandlerCFind: " << Search::entryName() << entry.id
                                               << " doesn't have steps";
            *responseIdentifier = Search::identifierWithoutStep();
            // No trace dump is made for this response.
            dump.neutralize();
            return;
        }
        DcmDatasetParser::fillResponseDataset(responseIdentifier, entry);
        DicomTextCodec::setDimseAnswerCharacterSet(**responseIdentifier, context->askedCharacterSet);
        // Any status detail the toolkit offered is freed and none is sent with a Pending answer.
        if (statusDetail && *statusDetail) {
            delete *statusDetail;
            *statusDetail = nullptr;
        }
    }

private:
    // Null when the identifier is null. A Query/Retrieve Level element that is present but empty
    // does not count.
    static bool hasQueryRetrieveLevel(DcmDataset* identifier)
    {
        DcmElement* element = nullptr;
        return identifier && identifier->findAndGetElement(DCM_QueryRetrieveLevel, element, OFFalse).good()
               && element && !element->isEmpty(OFTrue);
    }
};
