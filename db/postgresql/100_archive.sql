-- Image archive index: studies, series with their maintenance statuses,
-- stored instances, storage directories and paths whose deletion failed.
-- Dates and times of DICOM attributes are kept as their DICOM text.

-- SOUNDEX for fuzzy patient-name matching. Both extensions are trusted, so
-- the database owner may create them.
CREATE EXTENSION IF NOT EXISTS fuzzystrmatch;
CREATE EXTENSION IF NOT EXISTS pg_trgm;

CREATE SEQUENCE IF NOT EXISTS DICOM_STORAGE_DEVICES_SEQUENCE;

CREATE TABLE IF NOT EXISTS DICOM_STORAGE_DEVICES (
    ID INTEGER PRIMARY KEY DEFAULT nextval('DICOM_STORAGE_DEVICES_SEQUENCE'),
    STORAGE_PATH VARCHAR(1024) NOT NULL,
    ENABLED INTEGER NOT NULL DEFAULT 1,
    FREE_SPACE INTEGER NOT NULL DEFAULT 0
);
ALTER SEQUENCE DICOM_STORAGE_DEVICES_SEQUENCE OWNED BY DICOM_STORAGE_DEVICES.ID;

CREATE TABLE IF NOT EXISTS DICOM_STUDIES (
    ID SERIAL PRIMARY KEY,
    PATIENT_ID INTEGER NOT NULL DEFAULT -1,
    PID VARCHAR(255),
    PATIENT_NAME VARCHAR(512),
    PATIENT_SEX VARCHAR(16),
    PATIENT_DOB VARCHAR(32),
    STUDY_UID VARCHAR(128) NOT NULL,
    STUDY_ACCESSION_NUMBER VARCHAR(255),
    STUDY_DATE VARCHAR(32),
    STUDY_TIME VARCHAR(32),
    STUDY_DESCRIPTION VARCHAR(512),
    PHYSICIAN_NAME VARCHAR(512),
    STUDY_ID VARCHAR(255),
    INSTITUTION_NAME VARCHAR(512),
    CONSTRAINT DICOM_STUDIES_UID_UNIQUE UNIQUE (STUDY_UID)
);
-- Each column the administration list sorts by, with the row ID that breaks
-- its ties: a page is read from the index in order and the scan stops with
-- it (deep pages walk the index alone). They replace the indexes on the
-- column alone, which they also serve.
CREATE INDEX IF NOT EXISTS DICOM_STUDIES_PID_ID_IDX ON DICOM_STUDIES (PID, ID);
CREATE INDEX IF NOT EXISTS DICOM_STUDIES_NAME_ID_IDX ON DICOM_STUDIES (PATIENT_NAME, ID);
CREATE INDEX IF NOT EXISTS DICOM_STUDIES_SEX_ID_IDX ON DICOM_STUDIES (PATIENT_SEX, ID);
CREATE INDEX IF NOT EXISTS DICOM_STUDIES_DOB_ID_IDX ON DICOM_STUDIES (PATIENT_DOB, ID);
CREATE INDEX IF NOT EXISTS DICOM_STUDIES_DATE_ID_IDX ON DICOM_STUDIES (STUDY_DATE, ID);
CREATE INDEX IF NOT EXISTS DICOM_STUDIES_ACCESSION_ID_IDX ON DICOM_STUDIES (STUDY_ACCESSION_NUMBER, ID);
DROP INDEX IF EXISTS DICOM_STUDIES_PID_IDX;
DROP INDEX IF EXISTS DICOM_STUDIES_NAME_IDX;
DROP INDEX IF EXISTS DICOM_STUDIES_DATE_IDX;
DROP INDEX IF EXISTS DICOM_STUDIES_ACCESSION_IDX;
-- Searches match these case-insensitively with wildcards (ILIKE).
CREATE INDEX IF NOT EXISTS DICOM_STUDIES_NAME_TRGM_IDX ON DICOM_STUDIES USING gin (PATIENT_NAME gin_trgm_ops);
CREATE INDEX IF NOT EXISTS DICOM_STUDIES_PID_TRGM_IDX ON DICOM_STUDIES USING gin (PID gin_trgm_ops);
CREATE INDEX IF NOT EXISTS DICOM_STUDIES_ACCESSION_TRGM_IDX
    ON DICOM_STUDIES USING gin (STUDY_ACCESSION_NUMBER gin_trgm_ops);

CREATE TABLE IF NOT EXISTS DICOM_SERIES (
    ID SERIAL PRIMARY KEY,
    STUDY_ID INTEGER NOT NULL REFERENCES DICOM_STUDIES (ID) ON DELETE CASCADE,
    SERIES_UID VARCHAR(128) NOT NULL,
    SERIES_DESCRIPTION VARCHAR(512),
    SERIES_DATE VARCHAR(32),
    SERIES_TIME VARCHAR(32),
    SERIES_NUMBER INTEGER NOT NULL DEFAULT 0,
    SERIES_MODALITY VARCHAR(64),
    PERFORMED_PROCEDURE_STEP_START_DATE VARCHAR(32),
    PERFORMED_PROCEDURE_STEP_START_TIME VARCHAR(32),
    SCHEDULED_PROCEDURE_STEP_ID VARCHAR(255),
    REQUESTED_PROCEDURE_ID VARCHAR(255),
    BODY_PART VARCHAR(255),
    CONSTRAINT DICOM_SERIES_UID_UNIQUE UNIQUE (SERIES_UID)
);
-- A study's series, their modalities and IDs read from the index alone: the
-- study searches count and list them for every study they answer. It
-- replaces the index on STUDY_ID alone, which it also serves.
CREATE INDEX IF NOT EXISTS DICOM_SERIES_STUDY_MODALITY_IDX ON DICOM_SERIES (STUDY_ID, SERIES_MODALITY) INCLUDE (ID);
DROP INDEX IF EXISTS DICOM_SERIES_STUDY_IDX;
-- The series of one modality in the order of their ID: a search by modality
-- reads its page from the index in order and stops with it (on MariaDB the
-- primary key rides along in the index on the modality alone).
CREATE INDEX IF NOT EXISTS DICOM_SERIES_MODALITY_ID_IDX ON DICOM_SERIES (SERIES_MODALITY, ID);
DROP INDEX IF EXISTS DICOM_SERIES_MODALITY_IDX;
-- The studies with a series of one modality in the order of their ID: the
-- administration list filtered by modality reads its page of study IDs from
-- the index in order and stops with it.
CREATE INDEX IF NOT EXISTS DICOM_SERIES_MODALITY_STUDY_IDX ON DICOM_SERIES (SERIES_MODALITY, STUDY_ID);

CREATE TABLE IF NOT EXISTS SERIES_STATUSES (
    SERIES_ID INTEGER PRIMARY KEY REFERENCES DICOM_SERIES (ID) ON DELETE CASCADE,
    UPLOADED INTEGER NOT NULL DEFAULT 0,
    COMPRESSED INTEGER NOT NULL DEFAULT 0,
    VERSION REAL NOT NULL DEFAULT 0,
    IMPORT_DATE TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS SERIES_STATUSES_UPLOADED_IDX ON SERIES_STATUSES (UPLOADED);
CREATE INDEX IF NOT EXISTS SERIES_STATUSES_COMPRESSED_IDX ON SERIES_STATUSES (COMPRESSED);
CREATE INDEX IF NOT EXISTS SERIES_STATUSES_IMPORT_DATE_IDX ON SERIES_STATUSES (IMPORT_DATE);

-- No reference to DICOM_STORAGE_DEVICES: a storage row may be removed while
-- its instance rows are cleaned up separately.
CREATE TABLE IF NOT EXISTS DICOM_OBJECTS (
    ID SERIAL PRIMARY KEY,
    SERIES_ID INTEGER NOT NULL REFERENCES DICOM_SERIES (ID) ON DELETE CASCADE,
    SOP_INSTANCE_UID VARCHAR(128) NOT NULL,
    SOP_CLASS_UID VARCHAR(128),
    TRANSFER_SYNTAX_UID VARCHAR(128),
    OBJECT_DATE VARCHAR(32),
    OBJECT_TIME VARCHAR(32),
    OBJECT_NUMBER INTEGER NOT NULL DEFAULT 0,
    STORAGE_DEVICE_ID INTEGER NOT NULL,
    DCM_ROWS INTEGER NOT NULL DEFAULT 0,
    DCM_COLUMNS INTEGER NOT NULL DEFAULT 0,
    BITS_ALLOCATED INTEGER NOT NULL DEFAULT 0,
    NUMBER_OF_FRAMES INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS DICOM_OBJECTS_UID_IDX ON DICOM_OBJECTS (SOP_INSTANCE_UID);
CREATE INDEX IF NOT EXISTS DICOM_OBJECTS_SERIES_IDX ON DICOM_OBJECTS (SERIES_ID);
-- Also serves the removal-by-storage queue (series of one device) from the index alone.
CREATE INDEX IF NOT EXISTS DICOM_OBJECTS_STORAGE_IDX ON DICOM_OBJECTS (STORAGE_DEVICE_ID, SERIES_ID);

CREATE TABLE IF NOT EXISTS DICOM_UNREMOVED_PATHS (
    ID SERIAL PRIMARY KEY,
    PATH VARCHAR(4096) NOT NULL
);

-- A SOP Instance UID has one row, however many processes store it at once.
-- An archive filled before this rule may hold some instances twice: the first
-- row of each is kept, the others are noted here (with the row kept) and
-- removed, so that the unique index can be built. Their files are not
-- touched: a second row names the same stored path as the first.
CREATE TABLE IF NOT EXISTS DICOM_OBJECTS_DUPLICATES (
    ID INTEGER PRIMARY KEY,
    KEPT_ID INTEGER NOT NULL,
    SERIES_ID INTEGER NOT NULL,
    SOP_INSTANCE_UID VARCHAR(128) NOT NULL,
    SOP_CLASS_UID VARCHAR(128),
    TRANSFER_SYNTAX_UID VARCHAR(128),
    STORAGE_DEVICE_ID INTEGER NOT NULL,
    NOTED_AT TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
BEGIN;
-- No instance may come in twice while the duplicates are sorted out.
LOCK TABLE DICOM_OBJECTS IN SHARE ROW EXCLUSIVE MODE;
INSERT INTO DICOM_OBJECTS_DUPLICATES (ID, KEPT_ID, SERIES_ID, SOP_INSTANCE_UID, SOP_CLASS_UID, TRANSFER_SYNTAX_UID,
                                      STORAGE_DEVICE_ID)
SELECT o.ID, k.KEPT_ID, o.SERIES_ID, o.SOP_INSTANCE_UID, o.SOP_CLASS_UID, o.TRANSFER_SYNTAX_UID, o.STORAGE_DEVICE_ID
FROM DICOM_OBJECTS o
INNER JOIN (SELECT SOP_INSTANCE_UID, MIN(ID) AS KEPT_ID FROM DICOM_OBJECTS GROUP BY SOP_INSTANCE_UID
            HAVING COUNT(*) > 1) k ON k.SOP_INSTANCE_UID = o.SOP_INSTANCE_UID AND o.ID <> k.KEPT_ID
ON CONFLICT (ID) DO NOTHING;
DO $$
DECLARE
    noted INTEGER;
BEGIN
    SELECT COUNT(*) INTO noted FROM DICOM_OBJECTS_DUPLICATES WHERE NOTED_AT = CURRENT_TIMESTAMP;
    IF noted > 0 THEN
        RAISE WARNING 'DICOM_OBJECTS: % duplicate instance rows removed; they are listed in DICOM_OBJECTS_DUPLICATES',
            noted;
    END IF;
END $$;
DELETE FROM DICOM_OBJECTS o USING DICOM_OBJECTS_DUPLICATES d, DICOM_OBJECTS k
WHERE d.ID = o.ID AND d.SOP_INSTANCE_UID = o.SOP_INSTANCE_UID AND k.ID = d.KEPT_ID
  AND k.SOP_INSTANCE_UID = o.SOP_INSTANCE_UID;
CREATE UNIQUE INDEX IF NOT EXISTS DICOM_OBJECTS_UID_UNIQUE ON DICOM_OBJECTS (SOP_INSTANCE_UID);
-- The unique index serves every look-up by UID.
DROP INDEX IF EXISTS DICOM_OBJECTS_UID_IDX;
COMMIT;

-- Series whose instance rows were removed apart from the series (a storage
-- device's instances taken away, an instance deleted). A store adds a series
-- in one transaction with its first instance, so only such a series can be
-- left without an instance; a series without one is never listed, and the
-- series pages probe these few for it instead of every series they pass
-- over. Whatever removes instance rows and not their series notes each
-- series here in the same transaction; the notes of series since removed go
-- with the next clean-up of empty series. Provisioning notes every series
-- that has no instance, whatever emptied it (the duplicates above, an
-- archive of an older schema).
CREATE TABLE IF NOT EXISTS DICOM_SERIES_EMPTIED (
    SERIES_ID INTEGER PRIMARY KEY
);
INSERT INTO DICOM_SERIES_EMPTIED (SERIES_ID)
SELECT ser.ID FROM DICOM_SERIES ser WHERE NOT EXISTS (SELECT 1 FROM DICOM_OBJECTS ob WHERE ob.SERIES_ID = ser.ID)
ON CONFLICT (SERIES_ID) DO NOTHING;

-- Upload refusals wait in the database between attempts, and every series is
-- claimed by one server process before maintenance work on it; the backup of
-- a compression names the process that holds it.
ALTER TABLE SERIES_STATUSES ADD COLUMN IF NOT EXISTS UPLOAD_ATTEMPTS INTEGER NOT NULL DEFAULT 0;
ALTER TABLE SERIES_STATUSES ADD COLUMN IF NOT EXISTS UPLOAD_RETRY_AT TIMESTAMP NULL;
ALTER TABLE SERIES_STATUSES ADD COLUMN IF NOT EXISTS CLAIMED_BY VARCHAR(64) NULL;
ALTER TABLE SERIES_STATUSES ADD COLUMN IF NOT EXISTS CLAIMED_AT TIMESTAMP NULL;
CREATE INDEX IF NOT EXISTS SERIES_STATUSES_CLAIMED_BY_IDX ON SERIES_STATUSES (CLAIMED_BY);
ALTER TABLE DICOM_UNREMOVED_PATHS ADD COLUMN IF NOT EXISTS OWNER VARCHAR(64) NULL;
-- Instances whose store a peer was refused because the archive holds their
-- UID under another series or study: a commitment request of that peer must
-- report them failed, also after a restart or from another server process.
CREATE TABLE IF NOT EXISTS STORE_REFUSALS (
    CALLING_AE VARCHAR(64) NOT NULL,
    SOP_INSTANCE_UID VARCHAR(128) NOT NULL,
    REFUSED_AT TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (CALLING_AE, SOP_INSTANCE_UID)
);
-- Storage commitment reports not yet delivered to their requester.
CREATE TABLE IF NOT EXISTS COMMITMENT_REPORTS (
    ID SERIAL PRIMARY KEY,
    REQUESTER_ID INTEGER NOT NULL,
    TRANSACTION_UID VARCHAR(128) NOT NULL,
    SOP_CLASS_UID VARCHAR(128) NOT NULL,
    SOP_INSTANCE_UID VARCHAR(128) NOT NULL,
    EVENT_TYPE_ID INTEGER NOT NULL,
    DATASET BYTEA NOT NULL,
    DEADLINE TIMESTAMP NOT NULL,
    CLAIMED_BY VARCHAR(64) NULL,
    CLAIMED_AT TIMESTAMP NULL
);
-- The condition of a storage device last announced by an event (0: room),
-- so that several server processes measuring one device announce a change once.
ALTER TABLE DICOM_STORAGE_DEVICES ADD COLUMN IF NOT EXISTS NOTIFIED_CONDITION SMALLINT NOT NULL DEFAULT 0;

-- A study's modalities kept on its row, as the study lists show them (the
-- distinct modalities of its series, sorted and joined by backslashes; NULL
-- without a series or a modality), so that the administration list in the
-- order of the modalities reads its page from an index in order. Triggers
-- on the series keep it, whatever adds, removes or moves a series. It holds
-- at most 512 characters, more than any study's modalities reach: a longer
-- list is kept cut, so that the index and the store never refuse a series.
-- An archive of an older schema gets the column filled once, when it is
-- added; the series table is locked meanwhile, so no series changes between
-- the filling and the triggers.
BEGIN;
LOCK TABLE DICOM_SERIES IN SHARE ROW EXCLUSIVE MODE;
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()
                   AND table_name = 'dicom_studies' AND column_name = 'modalities') THEN
        ALTER TABLE DICOM_STUDIES ADD COLUMN MODALITIES VARCHAR(512);
        UPDATE DICOM_STUDIES stud SET MODALITIES = key.MODALITIES
        FROM (SELECT ser.STUDY_ID, LEFT(STRING_AGG(DISTINCT ser.SERIES_MODALITY, E'\\'), 512) AS MODALITIES
              FROM DICOM_SERIES ser GROUP BY ser.STUDY_ID) key
        WHERE key.STUDY_ID = stud.ID AND key.MODALITIES IS NOT NULL;
    END IF;
END $$;
-- One study's key made again from its series. The study row is locked
-- first, in a statement of its own: a transaction that changed the study's
-- series before has committed once the lock is had, and the statements after
-- it (each with a snapshot of its own) see its series. Without the row (the
-- study is being deleted with its series) there is nothing to keep.
CREATE OR REPLACE FUNCTION DICOM_STUDIES_RESET_MODALITIES(study INTEGER) RETURNS VOID LANGUAGE plpgsql AS $$
DECLARE
    key VARCHAR(512);
BEGIN
    PERFORM 1 FROM DICOM_STUDIES WHERE ID = study FOR NO KEY UPDATE;
    IF NOT FOUND THEN
        RETURN;
    END IF;
    SELECT LEFT(STRING_AGG(DISTINCT ser.SERIES_MODALITY, E'\\'), 512) INTO key
    FROM DICOM_SERIES ser WHERE ser.STUDY_ID = study;
    UPDATE DICOM_STUDIES SET MODALITIES = key WHERE ID = study AND MODALITIES IS DISTINCT FROM key;
END $$;
-- A series moved between studies locks the lower study ID first, as every
-- other move does, so that two moves in opposite directions cannot deadlock.
CREATE OR REPLACE FUNCTION DICOM_SERIES_KEEP_STUDY_MODALITIES() RETURNS TRIGGER LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'INSERT' THEN
        PERFORM DICOM_STUDIES_RESET_MODALITIES(NEW.STUDY_ID);
    ELSIF TG_OP = 'DELETE' THEN
        PERFORM DICOM_STUDIES_RESET_MODALITIES(OLD.STUDY_ID);
    ELSE
        PERFORM DICOM_STUDIES_RESET_MODALITIES(LEAST(OLD.STUDY_ID, NEW.STUDY_ID));
        IF NEW.STUDY_ID <> OLD.STUDY_ID THEN
            PERFORM DICOM_STUDIES_RESET_MODALITIES(GREATEST(OLD.STUDY_ID, NEW.STUDY_ID));
        END IF;
    END IF;
    RETURN NULL;
END $$;
CREATE OR REPLACE TRIGGER DICOM_SERIES_MODALITIES_INSERT AFTER INSERT ON DICOM_SERIES
    FOR EACH ROW EXECUTE FUNCTION DICOM_SERIES_KEEP_STUDY_MODALITIES();
CREATE OR REPLACE TRIGGER DICOM_SERIES_MODALITIES_DELETE AFTER DELETE ON DICOM_SERIES
    FOR EACH ROW EXECUTE FUNCTION DICOM_SERIES_KEEP_STUDY_MODALITIES();
CREATE OR REPLACE TRIGGER DICOM_SERIES_MODALITIES_UPDATE AFTER UPDATE OF STUDY_ID, SERIES_MODALITY ON DICOM_SERIES
    FOR EACH ROW
    WHEN (OLD.STUDY_ID IS DISTINCT FROM NEW.STUDY_ID OR OLD.SERIES_MODALITY IS DISTINCT FROM NEW.SERIES_MODALITY)
    EXECUTE FUNCTION DICOM_SERIES_KEEP_STUDY_MODALITIES();
COMMIT;
CREATE INDEX IF NOT EXISTS DICOM_STUDIES_MODALITIES_ID_IDX ON DICOM_STUDIES (MODALITIES, ID);

-- Studies that lost a series (one removed, or moved to another study). A
-- store adds a study in one transaction with its first series, so only such
-- a study can be left without one; a study without a series is never
-- listed. The unfiltered study lists count every study less those of these
-- few left without a series, instead of the distinct studies of every
-- series, and read their page from the studies' own key when none is left
-- without. Triggers on the series note the study, whatever removes or moves
-- a series; the notes of studies gone go with the next clean-up of empty
-- studies (a study with a series again stays noted: one of its series may
-- be being removed meanwhile). Provisioning notes every study without a
-- series (an archive of an older schema), after the triggers, which note
-- what changes meanwhile.
CREATE TABLE IF NOT EXISTS DICOM_STUDIES_EMPTIED (
    STUDY_ID INTEGER PRIMARY KEY
);
CREATE OR REPLACE FUNCTION DICOM_SERIES_NOTE_STUDY_EMPTIED() RETURNS TRIGGER LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO DICOM_STUDIES_EMPTIED (STUDY_ID) VALUES (OLD.STUDY_ID) ON CONFLICT (STUDY_ID) DO NOTHING;
    RETURN NULL;
END $$;
CREATE OR REPLACE TRIGGER DICOM_SERIES_STUDY_EMPTIED_DELETE AFTER DELETE ON DICOM_SERIES
    FOR EACH ROW EXECUTE FUNCTION DICOM_SERIES_NOTE_STUDY_EMPTIED();
CREATE OR REPLACE TRIGGER DICOM_SERIES_STUDY_EMPTIED_UPDATE AFTER UPDATE OF STUDY_ID ON DICOM_SERIES
    FOR EACH ROW WHEN (OLD.STUDY_ID IS DISTINCT FROM NEW.STUDY_ID)
    EXECUTE FUNCTION DICOM_SERIES_NOTE_STUDY_EMPTIED();
INSERT INTO DICOM_STUDIES_EMPTIED (STUDY_ID)
SELECT stud.ID FROM DICOM_STUDIES stud WHERE NOT EXISTS (SELECT 1 FROM DICOM_SERIES ser WHERE ser.STUDY_ID = stud.ID)
ON CONFLICT (STUDY_ID) DO NOTHING;

-- The studies of each modalities key, kept as the keys change, so that the
-- study lists filtered or ordered by modality learn how many studies each
-- key holds without walking the key's index (growing with the archive): a
-- key's studies are the sum of its rows here. Triggers on the studies add a
-- row for whatever sets, changes or removes a key (+1 the new key, -1 the
-- old one). Rows are only ever added, never updated, so that stores of new
-- studies at once never wait for one another here (a row counting every
-- study of a key would lock each store of a new study until the one before
-- had committed). The readers fold the rows into one a key now and then.
-- No row number: a sequence used by the triggers would be what lastval()
-- gives the statement that stored the study or series.
-- Counted again from the studies at every provisioning (an archive of an
-- older schema has none), with the studies locked against writes: the
-- triggers count every change after.
BEGIN;
LOCK TABLE DICOM_STUDIES IN SHARE ROW EXCLUSIVE MODE;
CREATE TABLE IF NOT EXISTS DICOM_MODALITIES_KEYS (
    MODALITIES VARCHAR(512) NOT NULL,
    STUDIES INTEGER NOT NULL
);
CREATE OR REPLACE FUNCTION DICOM_STUDIES_COUNT_MODALITIES_KEY() RETURNS TRIGGER LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP <> 'INSERT' AND OLD.MODALITIES IS NOT NULL THEN
        INSERT INTO DICOM_MODALITIES_KEYS (MODALITIES, STUDIES) VALUES (OLD.MODALITIES, -1);
    END IF;
    IF TG_OP <> 'DELETE' AND NEW.MODALITIES IS NOT NULL THEN
        INSERT INTO DICOM_MODALITIES_KEYS (MODALITIES, STUDIES) VALUES (NEW.MODALITIES, 1);
    END IF;
    RETURN NULL;
END $$;
CREATE OR REPLACE TRIGGER DICOM_STUDIES_KEY_COUNT_INSERT AFTER INSERT ON DICOM_STUDIES
    FOR EACH ROW WHEN (NEW.MODALITIES IS NOT NULL) EXECUTE FUNCTION DICOM_STUDIES_COUNT_MODALITIES_KEY();
CREATE OR REPLACE TRIGGER DICOM_STUDIES_KEY_COUNT_DELETE AFTER DELETE ON DICOM_STUDIES
    FOR EACH ROW WHEN (OLD.MODALITIES IS NOT NULL) EXECUTE FUNCTION DICOM_STUDIES_COUNT_MODALITIES_KEY();
CREATE OR REPLACE TRIGGER DICOM_STUDIES_KEY_COUNT_UPDATE AFTER UPDATE OF MODALITIES ON DICOM_STUDIES
    FOR EACH ROW WHEN (OLD.MODALITIES IS DISTINCT FROM NEW.MODALITIES)
    EXECUTE FUNCTION DICOM_STUDIES_COUNT_MODALITIES_KEY();
DELETE FROM DICOM_MODALITIES_KEYS;
INSERT INTO DICOM_MODALITIES_KEYS (MODALITIES, STUDIES)
SELECT MODALITIES, COUNT(*) FROM DICOM_STUDIES WHERE MODALITIES IS NOT NULL GROUP BY MODALITIES;
COMMIT;
