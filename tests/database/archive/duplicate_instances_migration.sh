#!/usr/bin/env bash
# Provisioning makes the SOP Instance UID unique in an archive that already
# holds some instances twice: the first row of each is kept, the others are
# noted in DICOM_OBJECTS_DUPLICATES and removed, and running it again changes
# nothing. A series left without an instance by the removal, or without one
# before, is noted as emptied, so that the series pages skip it.
QV_SERVER=${QV_SERVER:-unused}
. "$QV_SOURCE_DIR/tests/support/server.sh"

case "$DB_DRIVER_NAME" in
QPSQL) schema="$QV_SOURCE_DIR/db/postgresql/100_archive.sql"
       apply() { PGPASSWORD="$LL_SGWBRTTW" psql -q -X -v ON_ERROR_STOP=1 -h "$DB_ADDRESS" -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" -f "$schema" 2>&1 >/dev/null; }
       drop_unique="DROP INDEX DICOM_OBJECTS_UID_UNIQUE" ;;
QMYSQL) schema="$QV_SOURCE_DIR/db/mysql/100_archive.sql"
        apply() { MYSQL_PWD="$LL_SGWBRTTW" mariadb --no-defaults -h "$DB_ADDRESS" -P "$DB_PORT" -u "$DB_USER" "$DB_NAME" <"$schema" 2>&1; }
        drop_unique="DROP INDEX DICOM_OBJECTS_UID_UNIQUE ON DICOM_OBJECTS" ;;
esac

# An archive as it was before the rule: no unique index, one instance three
# times (once in a series of its own) and one twice beside a single one, and
# a series that lost its instances before.
sql "$drop_unique"
sql "INSERT INTO DICOM_STORAGE_DEVICES (ID, STORAGE_PATH) VALUES (1, '/data/s1')"
sql "INSERT INTO DICOM_STUDIES (ID, STUDY_UID) VALUES (1, '1.2.3')"
sql "INSERT INTO DICOM_SERIES (ID, STUDY_ID, SERIES_UID) VALUES (1, 1, '1.2.3.1'), (2, 1, '1.2.3.2'), (3, 1, '1.2.3.3')"
for row in 11:1 12:2 14:3 15:1 16:3; do
  sql "INSERT INTO DICOM_OBJECTS (ID, SERIES_ID, SOP_INSTANCE_UID, STORAGE_DEVICE_ID) VALUES (${row%:*}, 1, '1.2.3.1.${row#*:}', 1)"
done
sql "INSERT INTO DICOM_OBJECTS (ID, SERIES_ID, SOP_INSTANCE_UID, STORAGE_DEVICE_ID) VALUES (13, 2, '1.2.3.1.1', 1)"

out=$(apply) || fail "provisioning failed: $out"
echo "$out" | grep -q "3 duplicate instance rows removed" || fail "no note of the removed rows: $out"
[ "$(sql "SELECT ID FROM DICOM_OBJECTS ORDER BY ID" | tr '\n' ' ')" = "11 12 14 " ] || fail "rows kept: $(sql "SELECT ID FROM DICOM_OBJECTS ORDER BY ID")"
[ "$(sql "SELECT ID, KEPT_ID FROM DICOM_OBJECTS_DUPLICATES ORDER BY ID" | tr '\t|\n' '::,')" = "13:11,15:11,16:14," ] \
  || fail "noted: $(sql "SELECT ID, KEPT_ID FROM DICOM_OBJECTS_DUPLICATES ORDER BY ID")"
[ "$(sql "SELECT SERIES_ID FROM DICOM_SERIES_EMPTIED ORDER BY SERIES_ID" | tr '\n' ' ')" = "2 3 " ] \
  || fail "series noted as emptied: $(sql "SELECT SERIES_ID FROM DICOM_SERIES_EMPTIED ORDER BY SERIES_ID")"

# Again: nothing more is removed, and the index refuses a second row.
out=$(apply) || fail "second provisioning failed: $out"
echo "$out" | grep -q "duplicate instance rows" && fail "second run reported duplicates: $out"
[ "$(sql "SELECT COUNT(*) FROM DICOM_OBJECTS")" = 3 ] || fail "second run changed the rows"
[ "$(sql "SELECT COUNT(*) FROM DICOM_SERIES_EMPTIED")" = 2 ] || fail "second run changed the notes"
sql "INSERT INTO DICOM_OBJECTS (SERIES_ID, SOP_INSTANCE_UID, STORAGE_DEVICE_ID) VALUES (1, '1.2.3.1.2', 1)" 2>/dev/null \
  && fail "a second row of one SOP Instance UID was accepted"
echo PASS
