#pragma once

// The closed vocabulary of DICOM attributes the archive stores, searches and
// matches. The numbers are fixed: key groups are ranges of them and every
// subsystem passes them on, so never renumber or insert in the middle.
enum KeysDicom {
    PatientID = 0,
    PatientName = 1,
    PatientSex = 2,
    PatientBirthDate = 3,
    StudyInstanceUID = 4,
    StudyDate = 5,
    StudyTime = 6,
    StudyDescription = 7,
    AccessionNumber = 8,
    ModalitiesInStudy = 9,
    ReferringPhysicianName = 10,
    StudyID = 11,
    InstitutionName = 12,
    StudyRecordID = 13,
    Modality = 14,
    SeriesInstanceUID = 15,
    SeriesDescription = 16,
    SeriesDate = 17,
    SeriesTime = 18,
    SeriesNumber = 19,
    PerformedProcedureStepStartDate = 20,
    PerformedProcedureStepStartTime = 21,
    ScheduledProcedureStepID = 22,
    RequestedProcedureID = 23,
    BodyPartExamined = 24,
    SeriesRecordID = 25,
    SOPInstanceUID = 26,
    SOPClassUID = 27,
    TransferSyntaxUID = 28,
    ContentDate = 29,
    ContentTime = 30,
    InstanceNumber = 31,
    Rows = 32,
    Columns = 33,
    BitsAllocated = 34,
    NumberOfFrames = 35,
    WorklistPatientID = 36,
    WorklistPid = 37,
    WorklistPatientName = 38,
    WorklistPatientSex = 39,
    WorklistPatientBirthDate = 40,
    WorklistPatientWeight = 41,
    WorklistPatientSize = 42,
    WorklistAccessionNumber = 43,
    AdmissionID = 44,
    RequestedProcedureDescription = 45,
    RequestedProcedureCodeValue = 46,
    RequestedProcedureCodingSchemeVersion = 47,
    RequestedProcedureCodingSchemeDesignator = 48,
    RequestedProcedureCodeMeaning = 49,
    ScheduledModality = 50,
    ScheduledStationAETitle = 51,
    ScheduledProcedureStepStartDate = 52,
    ScheduledProcedureStepStartTime = 53,
    ScheduledProcedureStepDescription = 54,
    ScheduledPerformingPhysicianName = 55,
    ScheduledProcedureStepStatus = 56,
    InputReadinessState = 57,
    ProcedureStepState = 58,
    ScheduledProcedureStepPriority = 59,
    ProcedureStepLabel = 60,
    HumanPerformerName = 61,
    HumanPerformerOrganization = 62,
    UpsInstanceUID = 63,
    TransactionUID = 64,
    UpsStartDate = 65,
    UpsStartTime = 66,
    UpsModificationDate = 67,
    UpsModificationTime = 68,
    UpsFinishDate = 69,
    UpsFinishTime = 70
};

// Groups of keys that one search translates into the conditions of one table
// set. ReferringPhysicianName (10) and WorklistPatientSize (42) are in none.
enum KeysEntityType {
    StudyEntity = 0,   // 0..9, 11, 12
    SeriesEntity = 1,  // 13..24
    ImageEntity = 2,   // 25..35
    MwlEntity = 3,     // 36..40, 43..56
    UwlEntity = 4      // 36..41, 43..49, 57..70
};

// How the SQL translation compares a key's value.
enum KeyDataType { StringType = 0, DateType = 1, TimeType = 2, IntegerType = 3 };

// Query/Retrieve levels; selection by UIDs or IDs uses Study, Series and Image.
enum QueryRetrieveLevels { PatientLevel = 0, StudyLevel = 1, SeriesLevel = 2, ImageLevel = 3, UnknownLevel = 4 };
