/*
 * Answers Unified Worklist C-FIND requests through the same WorklistFindProvider template, using
 * UpsSearch. Its find translates the procedure step state between the form sent on the wire and
 * the form stored in the database, in both directions: the key on the way in and the results on
 * the way out.
 */
#include "dicom/worklist/HandlerCFindUPS.h"

#include "dicom/worklist/UPSResourceProcessor.h"
#include "dicom/worklist/UpsDataSet.h"
#include "dicom/worklist/WorklistFindProvider.h"

namespace {

struct UpsSearch
{
    using Entry = UnifiedProceduresWorklist;

    static const QString& logSource() { return LogRanks::uwlService; }
    static const char* levelName() { return "UWL"; }
    static const char* entryName() { return "Unified Procedure with ID: "; }
    // A new empty data set on each call, unlike the MWL search's null.
    static DcmDataset* identifierWithoutStep() { return new DcmDataset(); }

    static bool find(DcmDataset* identifier, QVector<Entry>& results, int& total)
    {
        DicomValuesHolder keys = DcmDatasetParser::parseUwlKeys(identifier);
        const QString asked = keys.getParameter(ProcedureStepState).toString();
        // The asked state is mapped to its stored form. When stateFromWire gives an empty string,
        // as for an absent or unknown state, the key stays exactly as the peer sent it.
        const QString stored = UpsDataSet::stateFromWire(asked);
        if (!stored.isEmpty())
            keys.setValue(ProcedureStepState, stored);
        // On failure the results are left unconverted and false goes back to the provider.
        if (!UPSResourceProcessor::retrieve(keys, results, &total, true, 0x7fffffff, 0))
            return false;
        // The states of the matched entries are turned back into their wire form before the
        // provider builds the responses.
        UpsDataSet::statesToWire(results);
        return true;
    }
};

using Provider = WorklistFindProvider<UpsSearch>;

} // namespace

OFCondition HandlerCFindUPS::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                    unsigned char presentationContextId, int connectionNumber)
{
    return Provider::run(association, message, presentationContextId, connectionNumber);
}

void HandlerCFindUPS::findSCPCallback(void* context, OFBool cancelled, T_DIMSE_C_FindRQ* request,
                                      DcmDataset* identifier, int responseCount, T_DIMSE_C_FindRSP* response,
                                      DcmDataset** responseIdentifier, DcmDataset** statusDetail)
{
    Provider::callback(context, cancelled, request, identifier, responseCount, response, responseIdentifier,
                       statusDetail);
}
