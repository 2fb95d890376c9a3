/*
 * Tests getCGetCMoveCallback, the callback that answers a C-GET or C-MOVE, by driving it with fake
 * IGetMoveHandlers. ScriptedRetrieve plays a fixed list of sub-operation outcomes, and
 * RefusingRetrieve fails after marking instances failed. run() calls the callback repeatedly, as
 * the provider does, and records each response's status and sub-operation counts until a response
 * is no longer pending. The tests cover the counts after each send, cancellation, an empty
 * selection, how selection keys are read from the identifier, and the status of a refusal.
 */
#include "dicom/retrieve/HandlerGetMoveCallback.h"
#include "dicom/retrieve/IGetMoveHandler.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

#include <vector>

using namespace HandlerGetMoveCallback;

namespace {

// -1 cannot be a 16-bit status, so it can mark an outcome that has no C-STORE response.
constexpr int attemptFails = -1;

// A retrieve whose sub-operations end as scripted: a C-STORE response status
// each, or attemptFails for a sub-operation that never got a response.
class ScriptedRetrieve : public IGetMoveHandler
{
public:
    ScriptedRetrieve(std::vector<int> outcomes, bool selects)
        : m_outcomes(std::move(outcomes)), m_selects(selects)
    {
    }

    // Stores the level and keys so the keys test can read them. Returning m_selects lets a script
    // stand for a selection that found nothing.
    bool initialize(QueryRetrieveLevels level, const QStringList& uids, DcmDataset*) override
    {
        seenLevel = level;
        seenUids = uids;
        m_remaining = static_cast<int>(m_outcomes.size());
        m_initialized = m_selects;
        return m_initialized;
    }
    bool initialize(QueryRetrieveLevels, int) override { return false; }
    int sendNextImage() override
    {
        // Returns 1 once every scripted outcome has been used.
        if (++m_currentIndex >= static_cast<int>(m_outcomes.size()))
            return 1;
        ++sent;
        const int outcome = m_outcomes.at(m_currentIndex);
        // A sub-operation with no response counts as failed, leaves the remaining count and
        // returns 2.
        if (outcome == attemptFails) {
            ++m_failed;
            --m_remaining;
            return 2;
        }
        // countStoreStatus sorts the response status into the counts: the cases below expect
        // 0xA700 to count as failed and 0xB007 as a warning.
        countStoreStatus(static_cast<unsigned short>(outcome));
        return 0;
    }

    QueryRetrieveLevels seenLevel = UnknownLevel;
    QStringList seenUids;
    int sent = 0;

private:
    std::vector<int> m_outcomes;
    bool m_selects;
};

// A retrieve that selects instances and then cannot send any: it counts
// them failed and answers with its own status.
class RefusingRetrieve : public IGetMoveHandler
{
public:
    // The refusal status is kept in the base class's m_refusalStatus; a status of 0 is expected to
    // come out as 0xC000.
    RefusingRetrieve(int selected, unsigned short status) : m_selected(selected) { m_refusalStatus = status; }
    bool initialize(QueryRetrieveLevels, const QStringList&, DcmDataset*) override
    {
        m_failed = m_selected;
        return false;
    }
    bool initialize(QueryRetrieveLevels, int) override { return false; }
    int sendNextImage() override { return 1; }

private:
    int m_selected;
};

struct Response
{
    int status;
    int remaining, completed, failed, warning;
    bool counts;
    // Counts are compared only when the response carries them, so two responses without counts
    // match on status alone.
    bool operator==(const Response& o) const
    {
        return status == o.status && counts == o.counts
               && (!counts
                   || (remaining == o.remaining && completed == o.completed && failed == o.failed
                       && warning == o.warning));
    }
};

std::ostream& operator<<(std::ostream& out, const Response& r)
{
    out << std::hex << "0x" << r.status << std::dec;
    if (r.counts)
        out << " (remaining " << r.remaining << ", completed " << r.completed << ", failed " << r.failed
            << ", warning " << r.warning << ")";
    return out;
}

// Drives the callback as the toolkit's provider does: calls until a
// response is not pending; a C-CANCEL arrives before call `cancelAt`.
std::vector<Response> run(IGetMoveHandler* retrieve, DcmDataset* identifier, int cancelAt = 0)
{
    GetMoveCallbackData data(retrieve);
    GetMoveRequest request;
    request.messageId = 7;
    std::vector<Response> responses;
    for (unsigned call = 1; call < 50; ++call) {
        // Cancel is signalled only on call cancelAt. Calls start at 1, so the default of 0 never
        // cancels.
        const GetMoveResponse r = getCGetCMoveCallback(static_cast<int>(call) == cancelAt, call, &data, &request,
                                                       identifier, statusCancel, statusFailure);
        EXPECT_EQ(r.messageIdBeingRespondedTo, 7);
        // A response counts as carrying sub-operation counts when the completed-count option flag
        // is set.
        const bool counts = (r.opts & O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS) != 0;
        responses.push_back({r.dimseStatus, r.numberOfRemainingSubOperations, r.numberOfCompletedSubOperations,
                             r.numberOfFailedSubOperations, r.numberOfWarningSubOperations, counts});
        if (r.dimseStatus != 0xFF00)
            break;
    }
    return responses;
}

// A null uids leaves the Series Instance UID element out, while "" inserts it empty.
DcmDataset seriesIdentifier(const char* uids)
{
    DcmDataset identifier;
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
    if (uids)
        identifier.putAndInsertString(DCM_SeriesInstanceUID, uids);
    return identifier;
}

} // namespace

TEST(RetrieveResponseSequence, AnswersEachScriptAsTheProviderSendsIt)
{
    struct Case
    {
        const char* name;
        std::vector<int> outcomes;
        std::vector<Response> expected;
    };
    // Trace of "three, the second missing": the first call sends one (remaining 2, completed 1).
    // The second call's failed attempt yields no response of its own: the callback sends the
    // third, giving remaining 0, completed 2, failed 1. The final 0xB000 follows because one
    // sub-operation failed; with none failed, the last status is 0x0000.
    const std::vector<Case> cases = {
        {"one instance sent", {0x0000}, {{0xFF00, 0, 1, 0, 0, true}, {0x0000, 0, 1, 0, 0, true}}},
        {"first attempt fails, second is sent",
         {attemptFails, 0x0000},
         {{0xFF00, 0, 1, 1, 0, true}, {0xB000, 0, 1, 1, 0, true}}},
        {"every attempt fails: no pending response", {attemptFails, attemptFails}, {{0xB000, 0, 0, 2, 0, true}}},
        {"a refused C-STORE counts as failed, not completed",
         {0x0000, 0xA700},
         {{0xFF00, 1, 1, 0, 0, true}, {0xFF00, 0, 1, 1, 0, true}, {0xB000, 0, 1, 1, 0, true}}},
        {"a warning C-STORE counts as warning",
         {0xB007, 0x0000},
         {{0xFF00, 1, 0, 0, 1, true}, {0xFF00, 0, 1, 0, 1, true}, {0xB000, 0, 1, 0, 1, true}}},
        {"three, the second missing",
         {0x0000, attemptFails, 0x0000},
         {{0xFF00, 2, 1, 0, 0, true}, {0xFF00, 0, 2, 1, 0, true}, {0xB000, 0, 2, 1, 0, true}}},
    };
    for (const Case& c : cases) {
        DcmDataset identifier = seriesIdentifier("1.2.3");
        EXPECT_EQ(run(new ScriptedRetrieve(c.outcomes, true), &identifier), c.expected) << c.name;
    }
}

TEST(RetrieveResponseSequence, CancelStopsSendingAndReportsWhatWasDone)
{
    DcmDataset identifier = seriesIdentifier("1.2.3");
    auto* retrieve = new ScriptedRetrieve({0x0000, 0x0000, 0x0000}, true);
    const std::vector<Response> responses = run(retrieve, &identifier, 2);
    // Cancel on the second call stops sending: the 0xFE00 response repeats the counts of the first
    // response, with two instances still remaining.
    const std::vector<Response> expected = {{0xFF00, 2, 1, 0, 0, true}, {0xFE00, 2, 1, 0, 0, true}};
    EXPECT_EQ(responses, expected);
}

TEST(RetrieveResponseSequence, NothingSelectedIsTheOnlyResponseFailure)
{
    // With nothing selected, a present, empty or missing UID all give the same single 0xC000
    // response with no counts.
    for (const char* uids : {"1.2.3", "", static_cast<const char*>(nullptr)}) {
        DcmDataset identifier = seriesIdentifier(uids);
        auto* retrieve = new ScriptedRetrieve({}, false);
        const std::vector<Response> expected = {{0xC000, 0, 0, 0, 0, false}};
        EXPECT_EQ(run(retrieve, &identifier), expected) << (uids ? uids : "no UID element");
    }
}

TEST(RetrieveResponseSequence, SelectionKeysReachTheSelectionSplitAtBackslashes)
{
    // At PATIENT level (Patient Root) the Patient ID selects; an empty one
    // names nobody.
    struct Case
    {
        const char* level;
        DcmTagKey key;
        const char* value;
        QueryRetrieveLevels expectedLevel;
        QStringList keys;
    };
    // Keys are split at backslashes, so a trailing backslash gives an empty last key and a missing
    // series UID gives one empty key. At PATIENT level an empty or missing Patient ID gives no
    // keys. The Study UID 9.9.9 never appears among the keys.
    const std::vector<Case> cases = {
        {"SERIES", DCM_SeriesInstanceUID, "1.2.3", SeriesLevel, {"1.2.3"}},
        {"SERIES", DCM_SeriesInstanceUID, "1.2.3\\1.2.4", SeriesLevel, {"1.2.3", "1.2.4"}},
        {"SERIES", DCM_SeriesInstanceUID, "1.2.3\\", SeriesLevel, {"1.2.3", ""}},
        {"SERIES", DCM_SeriesInstanceUID, nullptr, SeriesLevel, {""}},
        {"PATIENT", DCM_PatientID, "PID7", PatientLevel, {"PID7"}},
        {"PATIENT", DCM_PatientID, "", PatientLevel, {}},
        {"PATIENT", DCM_PatientID, nullptr, PatientLevel, {}},
    };
    for (const Case& c : cases) {
        DcmDataset identifier;
        identifier.putAndInsertString(DCM_QueryRetrieveLevel, c.level);
        identifier.putAndInsertString(DCM_StudyInstanceUID, "9.9.9");
        if (c.value)
            identifier.putAndInsertString(c.key, c.value);
        GetMoveCallbackData data(new ScriptedRetrieve({0x0000}, true));
        GetMoveRequest request;
        getCGetCMoveCallback(false, 1, &data, &request, &identifier, statusCancel, statusFailure);
        // The handler is read back through data.handler to see what initialize received.
        const auto* retrieve = static_cast<ScriptedRetrieve*>(data.handler);
        const std::string name = std::string(c.level) + " " + (c.value ? c.value : "(no element)");
        EXPECT_EQ(retrieve->seenLevel, c.expectedLevel) << name;
        EXPECT_EQ(retrieve->seenUids, c.keys) << name;
    }
}

TEST(RetrieveResponseSequence, RefusalCarriesTheHandlersStatusAndTheInstancesItCouldNotSend)
{
    struct Case
    {
        const char* name;
        int selected;
        unsigned short status;
        Response expected;
    };
    // With nothing selected, a refusal carries no counts. Otherwise every selected instance is
    // reported failed, and a status of 0 is reported as 0xC000.
    const std::vector<Case> cases = {
        {"no storage context on a C-GET", 4, 0xA702, {0xA702, 0, 0, 4, 0, true}},
        {"an unreachable move destination", 3, 0, {0xC000, 0, 0, 3, 0, true}},
        {"nothing selected: no counts", 0, 0, {0xC000, 0, 0, 0, 0, false}},
    };
    for (const Case& c : cases) {
        DcmDataset identifier = seriesIdentifier("1.2.3");
        const std::vector<Response> expected = {c.expected};
        EXPECT_EQ(run(new RefusingRetrieve(c.selected, c.status), &identifier), expected) << c.name;
    }
}
