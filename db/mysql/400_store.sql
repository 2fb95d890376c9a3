-- The store path's insert of an instance into a series that the storing
-- thread filed into lately, without a look-up before it: one call, one round
-- trip. The checks are those of the look-up it replaces; the row goes in only
-- while all of them hold, and the call answers one row, INSERTED, 1 when it
-- did and 0 when not.
--
-- DICOM_OBJECTS is read first by a plain select, which reads a snapshot and
-- takes no locks: inside the INSERT ... SELECT its reads would take a shared
-- gap lock where the instance's UID goes, which meets the table's AUTO-INC
-- lock of a concurrent insert (the statements then fail). Between the two,
-- the server's claim on the instance keeps every other store of the UID out.
-- The other checks stay in the insert, whose reads lock the rows they find
-- until it commits. With autocommit each statement commits by itself.
DELIMITER //
CREATE OR REPLACE PROCEDURE INSERT_INTO_KNOWN_SERIES(
    IN p_series_id INT,
    IN p_sop_instance_uid VARCHAR(128) CHARACTER SET utf8mb4,
    IN p_sop_class_uid VARCHAR(128) CHARACTER SET utf8mb4,
    IN p_transfer_syntax VARCHAR(128) CHARACTER SET utf8mb4,
    IN p_date VARCHAR(32) CHARACTER SET utf8mb4,
    IN p_time VARCHAR(32) CHARACTER SET utf8mb4,
    IN p_number INT,
    IN p_device_id INT,
    IN p_rows INT,
    IN p_columns INT,
    IN p_bits_allocated INT,
    IN p_number_of_frames INT,
    IN p_study_id INT,
    IN p_series_uid VARCHAR(128) CHARACTER SET utf8mb4,
    IN p_modality VARCHAR(64) CHARACTER SET utf8mb4,
    IN p_study_uid VARCHAR(128) CHARACTER SET utf8mb4,
    IN p_pid VARCHAR(255) CHARACTER SET utf8mb4,
    IN p_study_date VARCHAR(32) CHARACTER SET utf8mb4,
    IN p_device_path VARCHAR(1024) CHARACTER SET utf8mb4,
    IN p_space_needed INT)
BEGIN
    DECLARE objects_as_expected INT DEFAULT 0;
    SELECT CASE WHEN EXISTS (SELECT 1 FROM DICOM_OBJECTS WHERE SERIES_ID = p_series_id)
                 AND NOT EXISTS (SELECT 1 FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = p_sop_instance_uid)
           THEN 1 ELSE 0 END INTO objects_as_expected;
    INSERT INTO DICOM_OBJECTS (SERIES_ID, SOP_INSTANCE_UID, SOP_CLASS_UID, TRANSFER_SYNTAX_UID, OBJECT_DATE,
                               OBJECT_TIME, OBJECT_NUMBER, STORAGE_DEVICE_ID, DCM_ROWS, DCM_COLUMNS,
                               BITS_ALLOCATED, NUMBER_OF_FRAMES)
    SELECT p_series_id, p_sop_instance_uid, p_sop_class_uid, p_transfer_syntax, p_date, p_time, p_number,
           p_device_id, p_rows, p_columns, p_bits_allocated, p_number_of_frames FROM DUAL
    WHERE objects_as_expected = 1
      AND EXISTS (SELECT 1 FROM SERIES_STATUSES WHERE SERIES_ID = p_series_id AND UPLOADED = 0 AND COMPRESSED = 0)
      AND EXISTS (SELECT 1 FROM DICOM_SERIES WHERE ID = p_series_id AND STUDY_ID = p_study_id
                  AND SERIES_UID = p_series_uid AND COALESCE(SERIES_MODALITY, '') = p_modality)
      AND EXISTS (SELECT 1 FROM DICOM_STUDIES WHERE ID = p_study_id AND STUDY_UID = p_study_uid
                  AND COALESCE(PID, '') = p_pid AND COALESCE(STUDY_DATE, '') = p_study_date)
      AND EXISTS (SELECT 1 FROM DICOM_STORAGE_DEVICES WHERE ID = p_device_id AND ENABLED = 1
                  AND STORAGE_PATH = p_device_path AND FREE_SPACE > p_space_needed)
      AND NOT EXISTS (SELECT 1 FROM DICOM_STORAGE_DEVICES WHERE ENABLED = 1 AND ID < p_device_id
                      AND FREE_SPACE > p_space_needed)
      AND NOT EXISTS (SELECT 1 FROM HL7_EVENT ev INNER JOIN HL7_ORDER ord ON ord.ID = ev.ORDER_ID
                      INNER JOIN DICOM_REQUESTED_PROC proc ON proc.ID = ord.ID_MWL
                      WHERE proc.STUDY_UID = p_study_uid AND ev.IS_DEFERRED = TRUE);
    SELECT ROW_COUNT() AS INSERTED;
END //
DELIMITER ;
