-- Image archive index: studies, series with their maintenance statuses,
-- stored instances, storage directories and paths whose deletion failed.
-- Dates and times of DICOM attributes are kept as their DICOM text. Text
-- columns use the database's case-insensitive collation, so LIKE searches
-- match like PostgreSQL's ILIKE.

CREATE TABLE IF NOT EXISTS DICOM_STORAGE_DEVICES (
    ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    STORAGE_PATH VARCHAR(1024) NOT NULL,
    ENABLED INT NOT NULL DEFAULT 1,
    FREE_SPACE INT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS DICOM_STUDIES (
    ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    PATIENT_ID INT NOT NULL DEFAULT -1,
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
    UNIQUE KEY DICOM_STUDIES_UID_UNIQUE (STUDY_UID),
    KEY DICOM_STUDIES_PID_IDX (PID),
    KEY DICOM_STUDIES_NAME_ID_IDX (PATIENT_NAME),
    KEY DICOM_STUDIES_SEX_ID_IDX (PATIENT_SEX),
    KEY DICOM_STUDIES_DOB_ID_IDX (PATIENT_DOB),
    KEY DICOM_STUDIES_DATE_IDX (STUDY_DATE),
    KEY DICOM_STUDIES_ACCESSION_IDX (STUDY_ACCESSION_NUMBER)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS DICOM_SERIES (
    ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    STUDY_ID INT NOT NULL,
    SERIES_UID VARCHAR(128) NOT NULL,
    SERIES_DESCRIPTION VARCHAR(512),
    SERIES_DATE VARCHAR(32),
    SERIES_TIME VARCHAR(32),
    SERIES_NUMBER INT NOT NULL DEFAULT 0,
    SERIES_MODALITY VARCHAR(64),
    PERFORMED_PROCEDURE_STEP_START_DATE VARCHAR(32),
    PERFORMED_PROCEDURE_STEP_START_TIME VARCHAR(32),
    SCHEDULED_PROCEDURE_STEP_ID VARCHAR(255),
    REQUESTED_PROCEDURE_ID VARCHAR(255),
    BODY_PART VARCHAR(255),
    UNIQUE KEY DICOM_SERIES_UID_UNIQUE (SERIES_UID),
    KEY DICOM_SERIES_STUDY_MODALITY_IDX (STUDY_ID, SERIES_MODALITY),
    KEY DICOM_SERIES_MODALITY_IDX (SERIES_MODALITY),
    CONSTRAINT DICOM_SERIES_STUDY_FK FOREIGN KEY (STUDY_ID) REFERENCES DICOM_STUDIES (ID) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
-- A study's series and their modalities read from the index alone (the
-- primary key rides along): the study searches count and list them for
-- every study they answer. It replaces the index on STUDY_ID alone, which
-- it also serves, the foreign key's included.
CREATE INDEX IF NOT EXISTS DICOM_SERIES_STUDY_MODALITY_IDX ON DICOM_SERIES (STUDY_ID, SERIES_MODALITY);
DROP INDEX IF EXISTS DICOM_SERIES_STUDY_IDX ON DICOM_SERIES;
-- Each column the administration list sorts by (the primary key rides
-- along and breaks ties): a page is read from the index in order and the
-- scan stops with it, deep pages walk the index alone. The name's index
-- used to hold a prefix of the name only, which cannot deliver the order.
CREATE INDEX IF NOT EXISTS DICOM_STUDIES_NAME_ID_IDX ON DICOM_STUDIES (PATIENT_NAME);
CREATE INDEX IF NOT EXISTS DICOM_STUDIES_SEX_ID_IDX ON DICOM_STUDIES (PATIENT_SEX);
CREATE INDEX IF NOT EXISTS DICOM_STUDIES_DOB_ID_IDX ON DICOM_STUDIES (PATIENT_DOB);
DROP INDEX IF EXISTS DICOM_STUDIES_NAME_IDX ON DICOM_STUDIES;
-- The studies with a series of one modality in the order of their ID: the
-- administration list filtered by modality reads its page of study IDs from
-- the index in order and stops with it.
CREATE INDEX IF NOT EXISTS DICOM_SERIES_MODALITY_STUDY_IDX ON DICOM_SERIES (SERIES_MODALITY, STUDY_ID);

CREATE TABLE IF NOT EXISTS SERIES_STATUSES (
    SERIES_ID INT NOT NULL PRIMARY KEY,
    UPLOADED INT NOT NULL DEFAULT 0,
    COMPRESSED INT NOT NULL DEFAULT 0,
    VERSION FLOAT NOT NULL DEFAULT 0,
    IMPORT_DATE DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    KEY SERIES_STATUSES_UPLOADED_IDX (UPLOADED),
    KEY SERIES_STATUSES_COMPRESSED_IDX (COMPRESSED),
    KEY SERIES_STATUSES_IMPORT_DATE_IDX (IMPORT_DATE),
    CONSTRAINT SERIES_STATUSES_SERIES_FK FOREIGN KEY (SERIES_ID) REFERENCES DICOM_SERIES (ID) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- No reference to DICOM_STORAGE_DEVICES: a storage row may be removed while
-- its instance rows are cleaned up separately.
CREATE TABLE IF NOT EXISTS DICOM_OBJECTS (
    ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    SERIES_ID INT NOT NULL,
    SOP_INSTANCE_UID VARCHAR(128) NOT NULL,
    SOP_CLASS_UID VARCHAR(128),
    TRANSFER_SYNTAX_UID VARCHAR(128),
    OBJECT_DATE VARCHAR(32),
    OBJECT_TIME VARCHAR(32),
    OBJECT_NUMBER INT NOT NULL DEFAULT 0,
    STORAGE_DEVICE_ID INT NOT NULL,
    DCM_ROWS INT NOT NULL DEFAULT 0,
    DCM_COLUMNS INT NOT NULL DEFAULT 0,
    BITS_ALLOCATED INT NOT NULL DEFAULT 0,
    NUMBER_OF_FRAMES INT NOT NULL DEFAULT 0,
    KEY DICOM_OBJECTS_UID_IDX (SOP_INSTANCE_UID),
    KEY DICOM_OBJECTS_SERIES_IDX (SERIES_ID),
    KEY DICOM_OBJECTS_STORAGE_IDX (STORAGE_DEVICE_ID, SERIES_ID),
    CONSTRAINT DICOM_OBJECTS_SERIES_FK FOREIGN KEY (SERIES_ID) REFERENCES DICOM_SERIES (ID) ON DELETE CASCADE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS DICOM_UNREMOVED_PATHS (
    ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    PATH TEXT NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- A SOP Instance UID has one row, however many processes store it at once.
-- An archive filled before this rule may hold some instances twice: the first
-- row of each is kept, the others are noted here (with the row kept) and
-- removed, so that the unique index can be built. Their files are not
-- touched: a second row names the same stored path as the first.
CREATE TABLE IF NOT EXISTS DICOM_OBJECTS_DUPLICATES (
    ID INT NOT NULL PRIMARY KEY,
    KEPT_ID INT NOT NULL,
    SERIES_ID INT NOT NULL,
    SOP_INSTANCE_UID VARCHAR(128) NOT NULL,
    SOP_CLASS_UID VARCHAR(128),
    TRANSFER_SYNTAX_UID VARCHAR(128),
    STORAGE_DEVICE_ID INT NOT NULL,
    NOTED_AT TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
INSERT IGNORE INTO DICOM_OBJECTS_DUPLICATES (ID, KEPT_ID, SERIES_ID, SOP_INSTANCE_UID, SOP_CLASS_UID,
                                             TRANSFER_SYNTAX_UID, STORAGE_DEVICE_ID)
SELECT o.ID, k.KEPT_ID, o.SERIES_ID, o.SOP_INSTANCE_UID, o.SOP_CLASS_UID, o.TRANSFER_SYNTAX_UID, o.STORAGE_DEVICE_ID
FROM DICOM_OBJECTS o
INNER JOIN (SELECT SOP_INSTANCE_UID, MIN(ID) AS KEPT_ID FROM DICOM_OBJECTS GROUP BY SOP_INSTANCE_UID
            HAVING COUNT(*) > 1) k ON k.SOP_INSTANCE_UID = o.SOP_INSTANCE_UID AND o.ID <> k.KEPT_ID;
SELECT CONCAT('DICOM_OBJECTS: ', COUNT(*),
              ' duplicate instance rows removed; they are listed in DICOM_OBJECTS_DUPLICATES') AS WARNING
FROM DICOM_OBJECTS o INNER JOIN DICOM_OBJECTS_DUPLICATES d ON d.ID = o.ID AND d.SOP_INSTANCE_UID = o.SOP_INSTANCE_UID
HAVING COUNT(*) > 0;
DELETE o FROM DICOM_OBJECTS o
INNER JOIN DICOM_OBJECTS_DUPLICATES d ON d.ID = o.ID AND d.SOP_INSTANCE_UID = o.SOP_INSTANCE_UID
INNER JOIN DICOM_OBJECTS k ON k.ID = d.KEPT_ID AND k.SOP_INSTANCE_UID = o.SOP_INSTANCE_UID;
CREATE UNIQUE INDEX IF NOT EXISTS DICOM_OBJECTS_UID_UNIQUE ON DICOM_OBJECTS (SOP_INSTANCE_UID);
-- The unique index serves every look-up by UID.
DROP INDEX IF EXISTS DICOM_OBJECTS_UID_IDX ON DICOM_OBJECTS;
-- The instances' IDs alone, in order: a page of the whole archive deep in
-- walks this index instead of the primary key, which holds every row.
CREATE INDEX IF NOT EXISTS DICOM_OBJECTS_ID_IDX ON DICOM_OBJECTS (ID);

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
    SERIES_ID INT NOT NULL PRIMARY KEY
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
INSERT IGNORE INTO DICOM_SERIES_EMPTIED (SERIES_ID)
SELECT ser.ID FROM DICOM_SERIES ser LEFT JOIN DICOM_OBJECTS ob ON ob.SERIES_ID = ser.ID WHERE ob.ID IS NULL;
-- The series' IDs alone, in order: a page of every series deep in walks
-- this index instead of the primary key, which holds every row.
CREATE INDEX IF NOT EXISTS DICOM_SERIES_ID_IDX ON DICOM_SERIES (ID);

-- Upload refusals wait in the database between attempts, and every series is
-- claimed by one server process before maintenance work on it; the backup of
-- a compression names the process that holds it.
ALTER TABLE SERIES_STATUSES ADD COLUMN IF NOT EXISTS UPLOAD_ATTEMPTS INT NOT NULL DEFAULT 0;
ALTER TABLE SERIES_STATUSES ADD COLUMN IF NOT EXISTS UPLOAD_RETRY_AT DATETIME NULL;
ALTER TABLE SERIES_STATUSES ADD COLUMN IF NOT EXISTS CLAIMED_BY VARCHAR(64) NULL;
ALTER TABLE SERIES_STATUSES ADD COLUMN IF NOT EXISTS CLAIMED_AT DATETIME NULL;
CREATE INDEX IF NOT EXISTS SERIES_STATUSES_CLAIMED_BY_IDX ON SERIES_STATUSES (CLAIMED_BY);
ALTER TABLE DICOM_UNREMOVED_PATHS ADD COLUMN IF NOT EXISTS OWNER VARCHAR(64) NULL;
-- Instances whose store a peer was refused because the archive holds their
-- UID under another series or study: a commitment request of that peer must
-- report them failed, also after a restart or from another server process.
CREATE TABLE IF NOT EXISTS STORE_REFUSALS (
    CALLING_AE VARCHAR(64) NOT NULL,
    SOP_INSTANCE_UID VARCHAR(128) NOT NULL,
    REFUSED_AT DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (CALLING_AE, SOP_INSTANCE_UID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
-- Storage commitment reports not yet delivered to their requester.
CREATE TABLE IF NOT EXISTS COMMITMENT_REPORTS (
    ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    REQUESTER_ID INT NOT NULL,
    TRANSACTION_UID VARCHAR(128) NOT NULL,
    SOP_CLASS_UID VARCHAR(128) NOT NULL,
    SOP_INSTANCE_UID VARCHAR(128) NOT NULL,
    EVENT_TYPE_ID INT NOT NULL,
    DATASET LONGBLOB NOT NULL,
    DEADLINE DATETIME NOT NULL,
    CLAIMED_BY VARCHAR(64) NULL,
    CLAIMED_AT DATETIME NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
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
--
-- Each change of a study's series locks the study row before the series
-- row is written (BEFORE triggers): two transactions adding series to one
-- study take turns there, instead of each holding the foreign key's shared
-- lock on the study and waiting for the other's. The key is made again
-- after the write from the series read with a locking read, which sees
-- what the transaction before it committed (the connections' REPEATABLE
-- READ snapshot would not). MariaDB fires no trigger for a foreign key's
-- cascade: the series go with their study, and so does the key. A
-- statement that writes series and reads DICOM_STUDIES is refused (error
-- 1442): add series with VALUES, or read the study IDs first.
SET @modalities_added = (SELECT COUNT(*) = 0 FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE()
                         AND TABLE_NAME = 'DICOM_STUDIES' AND COLUMN_NAME = 'MODALITIES');
ALTER TABLE DICOM_STUDIES ADD COLUMN IF NOT EXISTS MODALITIES VARCHAR(512) NULL;
-- DICOM_STUDY_MODALITIES_MAKE(A, B): the key of studies A and B made again
-- (NULL: none). The locking read goes through the study's index by name:
-- on a small table MariaDB chose to scan the primary key, locking every
-- series of the archive, and two stores of different studies deadlocked
-- (one waiting for the other's new series, the other for a gap the scan
-- had locked). Through the index it locks the study's own series and the
-- gap after them alone: a store of a neighbouring new study may wait for
-- it, stores of unrelated studies do not.
CREATE OR REPLACE PROCEDURE DICOM_STUDY_MODALITIES_MAKE(IN first_study INT, IN second_study INT) MODIFIES SQL DATA
    UPDATE DICOM_STUDIES stud SET stud.MODALITIES =
        (SELECT LEFT(GROUP_CONCAT(DISTINCT ser.SERIES_MODALITY ORDER BY ser.SERIES_MODALITY ASC SEPARATOR '\\'), 512)
         FROM DICOM_SERIES ser FORCE INDEX (DICOM_SERIES_STUDY_MODALITY_IDX)
         WHERE ser.STUDY_ID = stud.ID LOCK IN SHARE MODE)
    WHERE stud.ID IN (first_study, second_study);
CREATE OR REPLACE TRIGGER DICOM_SERIES_LOCK_STUDY_INSERT BEFORE INSERT ON DICOM_SERIES FOR EACH ROW
    UPDATE DICOM_STUDIES SET MODALITIES = MODALITIES WHERE ID = NEW.STUDY_ID;
CREATE OR REPLACE TRIGGER DICOM_SERIES_MODALITIES_INSERT AFTER INSERT ON DICOM_SERIES FOR EACH ROW
    CALL DICOM_STUDY_MODALITIES_MAKE(NEW.STUDY_ID, NULL);
CREATE OR REPLACE TRIGGER DICOM_SERIES_LOCK_STUDY_DELETE BEFORE DELETE ON DICOM_SERIES FOR EACH ROW
    UPDATE DICOM_STUDIES SET MODALITIES = MODALITIES WHERE ID = OLD.STUDY_ID;
CREATE OR REPLACE TRIGGER DICOM_SERIES_MODALITIES_DELETE AFTER DELETE ON DICOM_SERIES FOR EACH ROW
    CALL DICOM_STUDY_MODALITIES_MAKE(OLD.STUDY_ID, NULL);
-- An update that moves a series or changes its modality (compared byte for
-- byte: the collation would take "ct" for "CT"); the primary key locks the
-- two studies of a move in the order of their IDs.
CREATE OR REPLACE TRIGGER DICOM_SERIES_LOCK_STUDY_UPDATE BEFORE UPDATE ON DICOM_SERIES FOR EACH ROW
    UPDATE DICOM_STUDIES SET MODALITIES = MODALITIES WHERE ID IN (OLD.STUDY_ID, NEW.STUDY_ID)
        AND NOT (OLD.STUDY_ID <=> NEW.STUDY_ID AND BINARY OLD.SERIES_MODALITY <=> BINARY NEW.SERIES_MODALITY);
CREATE OR REPLACE TRIGGER DICOM_SERIES_MODALITIES_UPDATE AFTER UPDATE ON DICOM_SERIES FOR EACH ROW
    CALL DICOM_STUDY_MODALITIES_MAKE(
        IF(OLD.STUDY_ID <=> NEW.STUDY_ID AND BINARY OLD.SERIES_MODALITY <=> BINARY NEW.SERIES_MODALITY, NULL, OLD.STUDY_ID),
        IF(OLD.STUDY_ID <=> NEW.STUDY_ID AND BINARY OLD.SERIES_MODALITY <=> BINARY NEW.SERIES_MODALITY, NULL, NEW.STUDY_ID));
-- An archive of an older schema gets the key filled once, when the column
-- is new (after the triggers, which keep what changes meanwhile).
UPDATE DICOM_STUDIES stud SET stud.MODALITIES =
    (SELECT LEFT(GROUP_CONCAT(DISTINCT ser.SERIES_MODALITY ORDER BY ser.SERIES_MODALITY ASC SEPARATOR '\\'), 512)
     FROM DICOM_SERIES ser WHERE ser.STUDY_ID = stud.ID)
WHERE @modalities_added;
-- The primary key rides along and breaks ties.
CREATE INDEX IF NOT EXISTS DICOM_STUDIES_MODALITIES_ID_IDX ON DICOM_STUDIES (MODALITIES);

-- Studies that lost a series (one removed, or moved to another study). A
-- store adds a study in one transaction with its first series, so only such
-- a study can be left without one; a study without a series is never
-- listed. The unfiltered study lists count every study less those of these
-- few left without a series, instead of the distinct studies of every
-- series, and read their page from the studies' own key when none is left
-- without. Triggers on the series note the study, whatever removes or moves
-- a series (a foreign key's cascade fires none: there the study goes too);
-- the notes of studies gone go with the next clean-up of empty studies (a
-- study with a series again stays noted: one of its series may be being
-- removed meanwhile). Provisioning notes every study without a series (an
-- archive of an older schema), after the triggers, which note what changes
-- meanwhile.
CREATE TABLE IF NOT EXISTS DICOM_STUDIES_EMPTIED (
    STUDY_ID INT NOT NULL PRIMARY KEY
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE OR REPLACE TRIGGER DICOM_SERIES_STUDY_EMPTIED_DELETE AFTER DELETE ON DICOM_SERIES FOR EACH ROW
    INSERT IGNORE INTO DICOM_STUDIES_EMPTIED (STUDY_ID) VALUES (OLD.STUDY_ID);
CREATE OR REPLACE TRIGGER DICOM_SERIES_STUDY_EMPTIED_UPDATE AFTER UPDATE ON DICOM_SERIES FOR EACH ROW
    INSERT IGNORE INTO DICOM_STUDIES_EMPTIED (STUDY_ID) SELECT OLD.STUDY_ID FROM DUAL WHERE NOT (OLD.STUDY_ID <=> NEW.STUDY_ID);
INSERT IGNORE INTO DICOM_STUDIES_EMPTIED (STUDY_ID)
SELECT stud.ID FROM DICOM_STUDIES stud LEFT JOIN DICOM_SERIES ser ON ser.STUDY_ID = stud.ID WHERE ser.ID IS NULL;

-- The studies of each modalities key, kept as the keys change, so that the
-- study lists filtered or ordered by modality learn how many studies each
-- key holds without walking the key's index (14 ms at 40,000 studies, and
-- growing with the archive): a key's studies are the sum of its rows here.
-- Triggers on the studies add a row for whatever sets, changes or removes
-- a key (+1 the new key, -1 the old one; the series' triggers set it; a
-- study's delete removes its series by the foreign key's cascade, which
-- fires no trigger, but the study's own delete does). Rows are only ever
-- added, never updated, so that stores of new studies at once never wait
-- for one another here: a row counting every study of a key locked each
-- store of a new study until the one before had committed, and stores
-- holding their series' locks meanwhile deadlocked. The readers fold the
-- rows into one a key now and then. The keys are compared under the
-- column's collation, as the lists group them: a key changed in case alone
-- adds nothing.
CREATE TABLE IF NOT EXISTS DICOM_MODALITIES_KEYS (
    ID BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    MODALITIES VARCHAR(512) NOT NULL,
    STUDIES INT NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE OR REPLACE TRIGGER DICOM_STUDIES_KEY_COUNT_INSERT AFTER INSERT ON DICOM_STUDIES FOR EACH ROW
    INSERT INTO DICOM_MODALITIES_KEYS (MODALITIES, STUDIES)
    SELECT NEW.MODALITIES, 1 FROM DUAL WHERE NEW.MODALITIES IS NOT NULL;
CREATE OR REPLACE TRIGGER DICOM_STUDIES_KEY_COUNT_DELETE AFTER DELETE ON DICOM_STUDIES FOR EACH ROW
    INSERT INTO DICOM_MODALITIES_KEYS (MODALITIES, STUDIES)
    SELECT OLD.MODALITIES, -1 FROM DUAL WHERE OLD.MODALITIES IS NOT NULL;
CREATE OR REPLACE TRIGGER DICOM_STUDIES_KEY_COUNT_UPDATE AFTER UPDATE ON DICOM_STUDIES FOR EACH ROW
    INSERT INTO DICOM_MODALITIES_KEYS (MODALITIES, STUDIES)
    SELECT OLD.MODALITIES, -1 FROM DUAL WHERE OLD.MODALITIES IS NOT NULL AND NOT (OLD.MODALITIES <=> NEW.MODALITIES)
    UNION ALL
    SELECT NEW.MODALITIES, 1 FROM DUAL WHERE NEW.MODALITIES IS NOT NULL AND NOT (OLD.MODALITIES <=> NEW.MODALITIES);
-- Counted again from the studies at every provisioning (an archive of an
-- older schema has none): with the studies locked, no transaction that
-- changed them is still open, and the triggers above count every change
-- after.
LOCK TABLES DICOM_STUDIES WRITE, DICOM_MODALITIES_KEYS WRITE;
DELETE FROM DICOM_MODALITIES_KEYS;
INSERT INTO DICOM_MODALITIES_KEYS (MODALITIES, STUDIES)
    SELECT MODALITIES, COUNT(*) FROM DICOM_STUDIES WHERE MODALITIES IS NOT NULL GROUP BY MODALITIES;
UNLOCK TABLES;
