// A small DIMSE peer for the system tests: sends N-CREATE, N-SET, N-GET,
// N-ACTION and N-EVENT-REPORT requests, and plays the storage commitment
// requester together with the report receiver. Debian ships no command-line
// tool for these services.
//
//   qv-dimse-client [options] HOST PORT COMMAND
//
// COMMAND: create | set | get | action | event | find | commit | listen | store
//          | retrieve (a C-GET with -c as its SOP class and no storage context)
//          | cget (a C-GET with -c as its SOP class that takes the instances on
//            the storage contexts of --storage)
//   -aet TITLE        calling AE title (QV_CLIENT)
//   -aec TITLE        called AE title (PACS_Quarvine)
//   -c UID            requested / affected SOP class
//   -i UID            requested / affected SOP instance (create: optional)
//   --context UID     store: the presentation context's SOP class (-c)
//   -t N              action type or event type ID
//   -f FILE           data set from a DICOM file
//   -k PATH[=VALUE]   set an attribute, DCMTK path syntax as findscu -k
//   --listen PORT     commit, listen: the port the report comes to (commit
//                     without it does not wait for the report)
//   -r SOPINST=CLASS  commit: one referenced instance (repeatable)
//   --no-transaction  commit: send no Transaction UID
//   --answer STATUS   commit, listen: answer the report with this status
//                     (hex, 0x0000 when not given)
//   --echo            create, set, get, action: send a C-ECHO on the same
//                     association after the answer ("echo-status")
//   --timeout S       every network wait (30)
//   --storage CLASS=SYNTAX  cget: a storage context in the SCP role with this
//                     one transfer syntax (repeatable)
//
// commit sends a C-ECHO on the N-ACTION's association after the answer
// ("echo-status"), to show that the association is still served. listen
// takes one N-EVENT-REPORT association (storage commitment or UPS event;
// HOST and PORT are not used) and prints "event-instance UID" besides.
//
// Output on stdout, one fact per line: "status 0x....", "instance UID",
// "transaction UID", "event-type N", "committed UID", "failed UID REASON",
// "report-from AETITLE", "error-comment TEXT" (status detail of a response),
// "comment TEXT" (a store's Error Comment), "received UID SYNTAX BITS" (cget:
// an instance that came back, its transfer syntax and Bits Stored), "completed
// N" and "failed N" (cget, retrieve: the final counts) and a dump of a returned data set
// after "dataset:"
// (find: one "dataset:" per pending answer, then the final status).
// The exit code is 0 when the exchange ran, whatever the DIMSE status.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpath.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/scu.h>
#include <dcmtk/oflog/oflog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const commitmentClass = UID_StorageCommitmentPushModelSOPClass;
const char* const commitmentInstance = UID_StorageCommitmentPushModelSOPInstance;

struct Options
{
    std::string callingTitle = "QV_CLIENT";
    std::string calledTitle = "PACS_Quarvine";
    std::string host;
    int port = 0;
    std::string command;
    std::string sopClass;
    std::string sopInstance;
    std::string contextClass;
    int typeId = 1;
    std::string file;
    std::vector<std::string> keys;
    int listenPort = 0;
    std::vector<std::pair<std::string, std::string>> references;
    int timeout = 30;
    bool withTransaction = true;
    bool echoAfter = false;
    unsigned short reportAnswer = 0;
    std::vector<std::pair<std::string, std::string>> storage;
};

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "qv-dimse-client: %s\n", message.c_str());
    std::exit(2);
}

void check(const OFCondition& condition, const char* what)
{
    if (condition.bad())
        die(std::string(what) + ": " + condition.text());
}

Options parse(int argc, char** argv)
{
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                die("missing value after " + a);
            return argv[++i];
        };
        if (a == "-aet") o.callingTitle = next();
        else if (a == "-aec") o.calledTitle = next();
        else if (a == "-c") o.sopClass = next();
        else if (a == "-i") o.sopInstance = next();
        else if (a == "--context") o.contextClass = next();
        else if (a == "-t") o.typeId = std::atoi(next().c_str());
        else if (a == "-f") o.file = next();
        else if (a == "-k") o.keys.push_back(next());
        else if (a == "--listen") o.listenPort = std::atoi(next().c_str());
        else if (a == "--timeout") o.timeout = std::atoi(next().c_str());
        else if (a == "--no-transaction") o.withTransaction = false;
        else if (a == "--echo") o.echoAfter = true;
        else if (a == "--answer") o.reportAnswer = static_cast<unsigned short>(std::strtoul(next().c_str(), nullptr, 16));
        else if (a == "-r") {
            const std::string r = next();
            const auto eq = r.find('=');
            if (eq == std::string::npos)
                die("-r wants SOPINSTANCE=SOPCLASS");
            o.references.emplace_back(r.substr(0, eq), r.substr(eq + 1));
        } else if (a == "--storage") {
            const std::string r = next();
            const auto eq = r.find('=');
            if (eq == std::string::npos)
                die("--storage wants SOPCLASS=TRANSFERSYNTAX");
            o.storage.emplace_back(r.substr(0, eq), r.substr(eq + 1));
        } else positional.push_back(a);
    }
    if (positional.size() != 3)
        die("usage: qv-dimse-client [options] HOST PORT create|set|get|action|event|find|commit|listen|store|retrieve|cget");
    o.host = positional[0];
    o.port = std::atoi(positional[1].c_str());
    o.command = positional[2];
    return o;
}

std::unique_ptr<DcmDataset> buildDataSet(const Options& o)
{
    auto dataSet = std::make_unique<DcmDataset>();
    if (!o.file.empty()) {
        DcmFileFormat file;
        check(file.loadFile(o.file.c_str()), "cannot read the data set file");
        dataSet.reset(new DcmDataset(*file.getDataset()));
    }
    DcmPathProcessor paths;
    for (const std::string& key : o.keys)
        check(paths.applyPathWithValue(dataSet.get(), key.c_str()), ("bad key " + key).c_str());
    return dataSet;
}

void printStatus(DIC_US status)
{
    std::printf("status 0x%04x\n", status);
}

void printDataSet(DcmDataset* dataSet)
{
    if (!dataSet)
        return;
    std::printf("dataset:\n");
    std::fflush(stdout);
    dataSet->print(COUT);
    COUT.flush();
}

// One association as requestor, proposing the given SOP classes with the
// explicit and implicit little endian syntaxes.
T_ASC_Association* connect(T_ASC_Network* network, const Options& o, const std::vector<std::string>& classes)
{
    T_ASC_Parameters* parameters = nullptr;
    check(ASC_createAssociationParameters(&parameters, ASC_DEFAULTMAXPDU), "association parameters");
    ASC_setAPTitles(parameters, o.callingTitle.c_str(), o.calledTitle.c_str(), nullptr);
    const std::string peer = o.host + ":" + std::to_string(o.port);
    ASC_setPresentationAddresses(parameters, "localhost", peer.c_str());
    const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
    unsigned char id = 1;
    for (const std::string& sopClass : classes) {
        check(ASC_addPresentationContext(parameters, id, sopClass.c_str(), syntaxes, 2), "presentation context");
        id += 2;
    }
    T_ASC_Association* association = nullptr;
    const OFCondition requested = ASC_requestAssociation(network, parameters, &association);
    if (requested.bad()) {
        if (requested == DUL_ASSOCIATIONREJECTED) {
            T_ASC_RejectParameters reject;
            ASC_getRejectParameters(parameters, &reject);
            OFString text;
            die(std::string("association rejected: ") + ASC_printRejectParameters(text, &reject).c_str());
        }
        die(std::string("association failed: ") + requested.text());
    }
    return association;
}

T_ASC_PresentationContextID contextFor(T_ASC_Association* association, const std::string& sopClass)
{
    const T_ASC_PresentationContextID id = ASC_findAcceptedPresentationContextID(association, sopClass.c_str());
    if (id == 0)
        die("no accepted presentation context for " + sopClass);
    return id;
}

template <typename Response>
void readFields(const Response& response, DIC_US& status, bool& hasData)
{
    status = response.DimseStatus;
    hasData = response.DataSetType != DIMSE_DATASET_NULL;
}

// The status of an N-service response and whether a data set follows it.
void responseFields(const T_DIMSE_Message& response, DIC_US& status, bool& hasData)
{
    switch (response.CommandField) {
    case DIMSE_N_CREATE_RSP: return readFields(response.msg.NCreateRSP, status, hasData);
    case DIMSE_N_SET_RSP: return readFields(response.msg.NSetRSP, status, hasData);
    case DIMSE_N_GET_RSP: return readFields(response.msg.NGetRSP, status, hasData);
    case DIMSE_N_ACTION_RSP: return readFields(response.msg.NActionRSP, status, hasData);
    case DIMSE_N_EVENT_REPORT_RSP: return readFields(response.msg.NEventReportRSP, status, hasData);
    default: die("unexpected response command");
    }
}

// Sends one request and reads its response with any data set.
void exchange(T_ASC_Association* association, T_ASC_PresentationContextID context, T_DIMSE_Message& request,
              DcmDataset* dataSet, int timeout, T_DIMSE_Message& response, std::unique_ptr<DcmDataset>& responseData)
{
    check(DIMSE_sendMessageUsingMemoryData(association, context, &request, nullptr, dataSet, nullptr, nullptr),
          "cannot send the request");
    T_ASC_PresentationContextID responseContext = 0;
    DcmDataset* statusDetail = nullptr;
    check(DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, timeout, &responseContext, &response, &statusDetail),
          "no response");
    const char* comment = nullptr;
    if (statusDetail && statusDetail->findAndGetString(DCM_ErrorComment, comment).good() && comment)
        std::printf("error-comment %s\n", comment);
    delete statusDetail;
    DIC_US status = 0;
    bool hasData = false;
    responseFields(response, status, hasData);
    if (hasData) {
        DcmDataset* received = nullptr;
        check(DIMSE_receiveDataSetInMemory(association, DIMSE_NONBLOCKING, timeout, &responseContext, &received,
                                           nullptr, nullptr),
              "cannot read the response data set");
        responseData.reset(received);
    }
}

void copy(char (&field)[DIC_UI_LEN + 1], const std::string& value)
{
    OFStandard::strlcpy(field, value.c_str(), sizeof(field));
}

// The fields every N-service request carries; `sopClass` and `sopInstance`
// are the request type's own affected or requested UID fields.
template <typename Request>
void address(Request& rq, char (&sopClass)[DIC_UI_LEN + 1], char (&sopInstance)[DIC_UI_LEN + 1], DIC_US messageId,
             const Options& o, bool withDataSet)
{
    rq.MessageID = messageId;
    copy(sopClass, o.sopClass);
    copy(sopInstance, o.sopInstance);
    rq.DataSetType = withDataSet ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
}

void printFindResponse(void*, T_DIMSE_C_FindRQ*, int, T_DIMSE_C_FindRSP*, DcmDataset* identifier)
{
    std::printf("pending\n");
    printDataSet(identifier);
}

// A C-ECHO on an association that has just served a request: it shows
// that the peer goes on serving it.
void echoOn(T_ASC_Association* association, int timeout)
{
    DIC_US status = 0;
    DcmDataset* statusDetail = nullptr;
    check(DIMSE_echoUser(association, association->nextMsgID++, DIMSE_NONBLOCKING, timeout, &status, &statusDetail),
          "no C-ECHO answer on the association");
    delete statusDetail;
    std::printf("echo-status 0x%04x\n", status);
    std::fflush(stdout);
}

void runFind(T_ASC_Network* network, const Options& o)
{
    std::unique_ptr<DcmDataset> query = buildDataSet(o);
    T_ASC_Association* association = connect(network, o, {o.sopClass});
    const T_ASC_PresentationContextID context = contextFor(association, o.sopClass);
    T_DIMSE_C_FindRQ request;
    std::memset(&request, 0, sizeof(request));
    request.MessageID = association->nextMsgID++;
    copy(request.AffectedSOPClassUID, o.sopClass);
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    T_DIMSE_C_FindRSP response;
    std::memset(&response, 0, sizeof(response));
    DcmDataset* statusDetail = nullptr;
    int responses = 0;
    check(DIMSE_findUser(association, context, &request, query.get(), responses, &printFindResponse, nullptr, DIMSE_NONBLOCKING,
                         o.timeout, &response, &statusDetail),
          "C-FIND failed");
    delete statusDetail;
    printStatus(response.DimseStatus);
    ASC_releaseAssociation(association);
    ASC_destroyAssociation(&association);
}

// A C-STORE whose command says what -c and -i say, whatever the data set
// (-f, -k) holds, on a context proposed for --context.
void runStore(T_ASC_Network* network, const Options& o)
{
    if (o.sopClass.empty() || o.sopInstance.empty())
        die("store needs -c and -i");
    std::unique_ptr<DcmDataset> dataSet = buildDataSet(o);
    const std::string contextClass = o.contextClass.empty() ? o.sopClass : o.contextClass;
    T_ASC_Association* association = connect(network, o, {contextClass});
    const T_ASC_PresentationContextID context = contextFor(association, contextClass);
    T_DIMSE_C_StoreRQ request;
    std::memset(&request, 0, sizeof(request));
    request.MessageID = association->nextMsgID++;
    copy(request.AffectedSOPClassUID, o.sopClass);
    copy(request.AffectedSOPInstanceUID, o.sopInstance);
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    T_DIMSE_C_StoreRSP response;
    std::memset(&response, 0, sizeof(response));
    DcmDataset* statusDetail = nullptr;
    check(DIMSE_storeUser(association, context, &request, nullptr, dataSet.get(), nullptr, nullptr, DIMSE_NONBLOCKING,
                          o.timeout, &response, &statusDetail),
          "C-STORE failed");
    printStatus(response.DimseStatus);
    const char* comment = nullptr;
    if (statusDetail && statusDetail->findAndGetString(DCM_ErrorComment, comment).good() && comment)
        std::printf("comment %s\n", comment);
    delete statusDetail;
    ASC_releaseAssociation(association);
    ASC_destroyAssociation(&association);
}

// A C-GET on an association that offers the retrieve SOP class only, so no
// instance can come back: prints the final status and the failed count.
void runRetrieve(T_ASC_Network* network, const Options& o)
{
    std::unique_ptr<DcmDataset> keys = buildDataSet(o);
    T_ASC_Association* association = connect(network, o, {o.sopClass});
    const T_ASC_PresentationContextID context = contextFor(association, o.sopClass);
    T_DIMSE_C_GetRQ request;
    std::memset(&request, 0, sizeof(request));
    request.MessageID = association->nextMsgID++;
    copy(request.AffectedSOPClassUID, o.sopClass);
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    T_DIMSE_C_GetRSP response;
    std::memset(&response, 0, sizeof(response));
    DcmDataset* statusDetail = nullptr;
    DcmDataset* identifiers = nullptr;
    check(DIMSE_getUser(association, context, &request, keys.get(), nullptr, nullptr, DIMSE_NONBLOCKING, o.timeout,
                        network, nullptr, nullptr, &response, &statusDetail, &identifiers),
          "C-GET failed");
    delete statusDetail;
    delete identifiers;
    printStatus(response.DimseStatus);
    std::printf("failed %u\n", response.NumberOfFailedSubOperations);
    ASC_releaseAssociation(association);
    ASC_destroyAssociation(&association);
}

// Takes the instances of a C-GET and prints what came in which syntax.
class GetRequester : public DcmSCU
{
protected:
    OFCondition handleSTORERequest(const T_ASC_PresentationContextID, DcmDataset* incoming,
                                   OFBool& continueSession, Uint16& status) override
    {
        OFString sopInstance;
        Uint16 bitsStored = 0;
        incoming->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
        incoming->findAndGetUint16(DCM_BitsStored, bitsStored);
        std::printf("received %s %s %u\n", sopInstance.c_str(), DcmXfer(incoming->getOriginalXfer()).getXferID(),
                    bitsStored);
        continueSession = OFTrue;
        status = STATUS_Success;
        return EC_Normal;
    }
};

void runGet(const Options& o)
{
    std::unique_ptr<DcmDataset> keys = buildDataSet(o);
    GetRequester scu;
    scu.setAETitle(o.callingTitle.c_str());
    scu.setPeerAETitle(o.calledTitle.c_str());
    scu.setPeerHostName(o.host.c_str());
    scu.setPeerPort(Uint16(o.port));
    scu.setACSETimeout(Uint32(o.timeout));
    scu.setDIMSETimeout(Uint32(o.timeout));
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    OFList<OFString> uncompressed;
    uncompressed.push_back(UID_LittleEndianExplicitTransferSyntax);
    uncompressed.push_back(UID_LittleEndianImplicitTransferSyntax);
    check(scu.addPresentationContext(o.sopClass.c_str(), uncompressed), "presentation context");
    for (const auto& context : o.storage) {
        OFList<OFString> syntaxes;
        syntaxes.push_back(context.second.c_str());
        check(scu.addPresentationContext(context.first.c_str(), syntaxes, ASC_SC_ROLE_SCP), "storage context");
    }
    check(scu.initNetwork(), "network");
    check(scu.negotiateAssociation(), "association");
    const T_ASC_PresentationContextID context = scu.findPresentationContextID(o.sopClass.c_str(), "");
    if (context == 0)
        die("no accepted presentation context for " + o.sopClass);
    OFList<RetrieveResponse*> responses;
    check(scu.sendCGETRequest(context, keys.get(), &responses), "C-GET failed");
    if (!responses.empty()) {
        const RetrieveResponse* last = responses.back();
        printStatus(last->m_status);
        std::printf("completed %u\n", last->m_numberOfCompletedSubops);
        std::printf("failed %u\n", last->m_numberOfFailedSubops);
    }
    for (RetrieveResponse* response : responses)
        delete response;
    scu.releaseAssociation();
}

void runRequest(T_ASC_Network* network, const Options& o)
{
    if (o.sopClass.empty())
        die("-c is required");
    std::unique_ptr<DcmDataset> dataSet = buildDataSet(o);
    std::vector<std::string> classes{o.sopClass};
    if (o.echoAfter)
        classes.push_back(UID_VerificationSOPClass);
    T_ASC_Association* association = connect(network, o, classes);
    const T_ASC_PresentationContextID context = contextFor(association, o.sopClass);

    T_DIMSE_Message request;
    std::memset(&request, 0, sizeof(request));
    const DIC_US messageId = association->nextMsgID++;
    DcmDataset* sent = dataSet.get();
    if (o.command == "create") {
        request.CommandField = DIMSE_N_CREATE_RQ;
        auto& rq = request.msg.NCreateRQ;
        address(rq, rq.AffectedSOPClassUID, rq.AffectedSOPInstanceUID, messageId, o, true);
        rq.opts = o.sopInstance.empty() ? 0 : O_NCREATE_AFFECTEDSOPINSTANCEUID;
    } else if (o.command == "set") {
        request.CommandField = DIMSE_N_SET_RQ;
        auto& rq = request.msg.NSetRQ;
        address(rq, rq.RequestedSOPClassUID, rq.RequestedSOPInstanceUID, messageId, o, true);
    } else if (o.command == "get") {
        request.CommandField = DIMSE_N_GET_RQ;
        auto& rq = request.msg.NGetRQ;
        address(rq, rq.RequestedSOPClassUID, rq.RequestedSOPInstanceUID, messageId, o, false);
        sent = nullptr;
    } else if (o.command == "action") {
        request.CommandField = DIMSE_N_ACTION_RQ;
        auto& rq = request.msg.NActionRQ;
        address(rq, rq.RequestedSOPClassUID, rq.RequestedSOPInstanceUID, messageId, o, true);
        rq.ActionTypeID = DIC_US(o.typeId);
    } else if (o.command == "event") {
        request.CommandField = DIMSE_N_EVENT_REPORT_RQ;
        auto& rq = request.msg.NEventReportRQ;
        address(rq, rq.AffectedSOPClassUID, rq.AffectedSOPInstanceUID, messageId, o, true);
        rq.EventTypeID = DIC_US(o.typeId);
    } else {
        die("unknown command " + o.command);
    }

    T_DIMSE_Message response;
    std::memset(&response, 0, sizeof(response));
    std::unique_ptr<DcmDataset> responseData;
    exchange(association, context, request, sent, o.timeout, response, responseData);
    DIC_US status = 0;
    bool hasData = false;
    responseFields(response, status, hasData);
    printStatus(status);
    if (response.CommandField == DIMSE_N_CREATE_RSP
        && (response.msg.NCreateRSP.opts & O_NCREATE_AFFECTEDSOPINSTANCEUID))
        std::printf("instance %s\n", response.msg.NCreateRSP.AffectedSOPInstanceUID);
    printDataSet(responseData.get());
    if (o.echoAfter)
        echoOn(association, o.timeout);
    ASC_releaseAssociation(association);
    ASC_destroyAssociation(&association);
}

// Prints the referenced and failed instances of a storage commitment report.
void printReport(DcmDataset& report)
{
    const char* transaction = nullptr;
    if (report.findAndGetString(DCM_TransactionUID, transaction).good() && transaction)
        std::printf("report-transaction %s\n", transaction);
    DcmSequenceOfItems* sequence = nullptr;
    if (report.findAndGetSequence(DCM_ReferencedSOPSequence, sequence).good() && sequence) {
        for (unsigned long i = 0; i < sequence->card(); ++i) {
            const char* uid = nullptr;
            sequence->getItem(i)->findAndGetString(DCM_ReferencedSOPInstanceUID, uid);
            const char* sopClass = nullptr;
            sequence->getItem(i)->findAndGetString(DCM_ReferencedSOPClassUID, sopClass);
            std::printf("committed %s %s\n", uid ? uid : "", sopClass ? sopClass : "");
        }
    }
    sequence = nullptr;
    if (report.findAndGetSequence(DCM_FailedSOPSequence, sequence).good() && sequence) {
        for (unsigned long i = 0; i < sequence->card(); ++i) {
            const char* uid = nullptr;
            sequence->getItem(i)->findAndGetString(DCM_ReferencedSOPInstanceUID, uid);
            const char* sopClass = nullptr;
            sequence->getItem(i)->findAndGetString(DCM_ReferencedSOPClassUID, sopClass);
            Uint16 reason = 0;
            sequence->getItem(i)->findAndGetUint16(DCM_FailureReason, reason);
            std::printf("failed %s %s 0x%04x\n", uid ? uid : "", sopClass ? sopClass : "", reason);
        }
    }
}

// Accepts one association that brings an N-EVENT-REPORT, prints it and
// answers it with `answer`.
void receiveReport(T_ASC_Network* network, int timeout, unsigned short answer)
{
    T_ASC_Association* association = nullptr;
    check(ASC_receiveAssociation(network, &association, ASC_DEFAULTMAXPDU, nullptr, nullptr, OFFalse, DUL_NOBLOCK,
                                 timeout),
          "no report association");
    const char* classes[] = {commitmentClass, UID_UnifiedProcedureStepEventSOPClass, UID_VerificationSOPClass};
    const char* syntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
    check(ASC_acceptContextsWithPreferredTransferSyntaxes(association->params, classes, 3, syntaxes, 2),
          "cannot accept contexts");
    std::printf("report-from %s\n", association->params->DULparams.callingAPTitle);
    check(ASC_acknowledgeAssociation(association), "cannot acknowledge the report association");

    T_ASC_PresentationContextID context = 0;
    T_DIMSE_Message request;
    DcmDataset* statusDetail = nullptr;
    check(DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, timeout, &context, &request, &statusDetail),
          "no report command");
    delete statusDetail;
    if (request.CommandField != DIMSE_N_EVENT_REPORT_RQ)
        die("the report association brought another command");
    DcmDataset* received = nullptr;
    check(DIMSE_receiveDataSetInMemory(association, DIMSE_NONBLOCKING, timeout, &context, &received, nullptr, nullptr),
          "cannot read the report data set");
    std::unique_ptr<DcmDataset> report(received);
    std::printf("event-type %u\n", request.msg.NEventReportRQ.EventTypeID);
    std::printf("event-instance %s\n", request.msg.NEventReportRQ.AffectedSOPInstanceUID);
    printReport(*report);
    printDataSet(report.get());

    T_DIMSE_Message response;
    std::memset(&response, 0, sizeof(response));
    response.CommandField = DIMSE_N_EVENT_REPORT_RSP;
    auto& rsp = response.msg.NEventReportRSP;
    rsp.MessageIDBeingRespondedTo = request.msg.NEventReportRQ.MessageID;
    rsp.DimseStatus = answer;
    rsp.DataSetType = DIMSE_DATASET_NULL;
    check(DIMSE_sendMessageUsingMemoryData(association, context, &response, nullptr, nullptr, nullptr, nullptr),
          "cannot answer the report");
    // The performer releases; wait for it.
    DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, timeout, &context, &request, &statusDetail);
    delete statusDetail;
    ASC_acknowledgeRelease(association);
    ASC_dropSCPAssociation(association);
    ASC_destroyAssociation(&association);
}

void runCommit(T_ASC_Network* network, const Options& o)
{
    std::unique_ptr<DcmDataset> dataSet = buildDataSet(o);
    char transaction[65] = {};
    dcmGenerateUniqueIdentifier(transaction, SITE_INSTANCE_UID_ROOT);
    if (o.withTransaction && !dataSet->tagExists(DCM_TransactionUID))
        dataSet->putAndInsertString(DCM_TransactionUID, transaction);
    for (const auto& reference : o.references) {
        DcmItem* item = nullptr;
        check(dataSet->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, item, -2), "referenced item");
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, reference.first.c_str());
        item->putAndInsertString(DCM_ReferencedSOPClassUID, reference.second.c_str());
    }
    const char* used = nullptr;
    dataSet->findAndGetString(DCM_TransactionUID, used);
    std::printf("transaction %s\n", used ? used : "");

    T_ASC_Association* association = connect(network, o, {commitmentClass, UID_VerificationSOPClass});
    const T_ASC_PresentationContextID context = contextFor(association, commitmentClass);
    T_DIMSE_Message request;
    std::memset(&request, 0, sizeof(request));
    request.CommandField = DIMSE_N_ACTION_RQ;
    auto& rq = request.msg.NActionRQ;
    rq.MessageID = association->nextMsgID++;
    copy(rq.RequestedSOPClassUID, commitmentClass);
    copy(rq.RequestedSOPInstanceUID, commitmentInstance);
    rq.ActionTypeID = 1;
    rq.DataSetType = DIMSE_DATASET_PRESENT;
    T_DIMSE_Message response;
    std::memset(&response, 0, sizeof(response));
    std::unique_ptr<DcmDataset> responseData;
    exchange(association, context, request, dataSet.get(), o.timeout, response, responseData);
    std::printf("action-status 0x%04x\n", response.msg.NActionRSP.DimseStatus);
    std::fflush(stdout);
    echoOn(association, o.timeout);
    if (o.listenPort > 0 && response.msg.NActionRSP.DimseStatus == STATUS_Success)
        receiveReport(network, o.timeout, o.reportAnswer);
    ASC_releaseAssociation(association);
    ASC_destroyAssociation(&association);
}

} // namespace

int main(int argc, char** argv)
{
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    if (!dcmDataDict.isDictionaryLoaded())
        die("no data dictionary");
    const Options o = parse(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (o.command == "cget") {
        runGet(o);
        return 0;
    }
    T_ASC_Network* network = nullptr;
    const T_ASC_NetworkRole role = o.listenPort > 0 ? NET_ACCEPTORREQUESTOR : NET_REQUESTOR;
    check(ASC_initializeNetwork(role, o.listenPort, o.timeout, &network), "network");
    if (o.command == "commit")
        runCommit(network, o);
    else if (o.command == "listen")
        receiveReport(network, o.timeout, o.reportAnswer);
    else if (o.command == "find")
        runFind(network, o);
    else if (o.command == "store")
        runStore(network, o);
    else if (o.command == "retrieve")
        runRetrieve(network, o);
    else
        runRequest(network, o);
    ASC_dropNetwork(&network);
    return 0;
}
