/*
 * Answers Modality Worklist C-FIND requests by plugging MwlSearch into the shared
 * WorklistFindProvider template. handle and findSCPCallback pass their arguments on unchanged. The
 * provider calls the struct's static members for the log source, the names it reports and the
 * search itself.
 */
#include "dicom/worklist/HandlerCFindMWL.h"

#include "dicom/worklist/MWLResourceProcessor.h"
#include "dicom/worklist/WorklistFindProvider.h"

namespace {

struct MwlSearch
{
    using Entry = ScheduledProceduresWorklist;

    static const QString& logSource() { return LogRanks::mwlService; }
    static const char* levelName() { return "MWL"; }
    static const char* entryName() { return "scheduled procedure with id: "; }
    // Null here, whereas the UPS search gives a new empty data set.
    static DcmDataset* identifierWithoutStep() { return nullptr; }

    static bool find(DcmDataset* identifier, QVector<Entry>& results, int& total)
    {
        // The identifier is parsed with the MWL key set. findMwl's success is what the provider
        // sees, and the match count reaches total through the pointer.
        const DicomValuesHolder keys = DcmDatasetParser::parseMwlKeys(identifier);
        return MWLResourceProcessor::findMwl(keys, results, true, &total, 0x7fffffff, 0, QString(), true);
    }
};

using Provider = WorklistFindProvider<MwlSearch>;

} // namespace

OFCondition HandlerCFindMWL::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                    unsigned char presentationContextId, int connectionNumber)
{
    // The association, message and presentation context go to the provider unchanged.
    return Provider::run(association, message, presentationContextId, connectionNumber);
}

void HandlerCFindMWL::findSCPCallback(void* context, OFBool cancelled, T_DIMSE_C_FindRQ* request,
                                      DcmDataset* identifier, int responseCount, T_DIMSE_C_FindRSP* response,
                                      DcmDataset** responseIdentifier, DcmDataset** statusDetail)
{
    Provider::callback(context, cancelled, request, identifier, responseCount, response, responseIdentifier,
                       statusDetail);
}
