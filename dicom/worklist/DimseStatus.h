#pragma once

// DIMSE status values answered by the worklist and procedure-step services.
namespace DimseStatus {

constexpr unsigned short Success = 0x0000;
constexpr unsigned short Pending = 0xFF00;
constexpr unsigned short Cancel = 0xFE00;

// General N-service refusals.
constexpr unsigned short NoSuchObjectInstance = 0x0112;
constexpr unsigned short DuplicateSopInstance = 0x0111;
constexpr unsigned short ProcessingFailure = 0x0110;
constexpr unsigned short MissingAttribute = 0x0120;
constexpr unsigned short MissingAttributeValue = 0x0121;
constexpr unsigned short InvalidObjectInstance = 0x0117;
constexpr unsigned short NoSuchAttribute = 0x0107;
constexpr unsigned short InvalidAttributeValue = 0x0106;
constexpr unsigned short NoSuchActionType = 0x0123;
constexpr unsigned short SopClassNotSupported = 0x0211;

// C-FIND: the identifier does not fit the information model.
constexpr unsigned short IdentifierDoesNotMatchSopClass = 0xA900;
// C-FIND: more matches than the archive answers.
constexpr unsigned short OutOfResources = 0xA700;
// C-FIND: the search could not run (the database failed).
constexpr unsigned short UnableToProcess = 0xC000;

// Unified procedure step refusals and warnings.
constexpr unsigned short UpsAlreadyInFinalState = 0xC300;
constexpr unsigned short UpsWrongTransactionUid = 0xC301;
constexpr unsigned short UpsAlreadyInProgress = 0xC302;
constexpr unsigned short UpsNotScheduled = 0xC309;
constexpr unsigned short UpsNotInProgress = 0xC310;
constexpr unsigned short UpsAlreadyCompleted = 0xC311;
constexpr unsigned short UpsUnknownInstance = 0xC307;
// A cancel request for a step in progress whose performer cannot be told.
constexpr unsigned short UpsPerformerUnreachable = 0xC312;
constexpr unsigned short UpsAlreadyCanceledWarning = 0xB304;
constexpr unsigned short UpsAlreadyCompletedWarning = 0xB306;

} // namespace DimseStatus
