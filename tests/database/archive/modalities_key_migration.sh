#!/usr/bin/env bash
# Provisioning an archive of the schema before the study's modalities key
# (no column, index or triggers) fills the key of every study once, as the
# study lists aggregate it; provisioning again leaves the keys alone, and the
# triggers keep them from then on. The same archive had no notes of studies
# left without a series: provisioning notes those without one, and the
# triggers note each study that loses a series from then on. Nor had it the
# studies of each key: provisioning counts them, again each time, and the
# triggers on the studies keep them in between.
QV_SERVER=${QV_SERVER:-unused}
. "$QV_SOURCE_DIR/tests/support/server.sh"

case "$DB_DRIVER_NAME" in
QPSQL) schema="$QV_SOURCE_DIR/db/postgresql/100_archive.sql"
       apply() { PGPASSWORD="$LL_SGWBRTTW" psql -q -X -v ON_ERROR_STOP=1 -h "$DB_ADDRESS" -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" -f "$schema" 2>&1 >/dev/null; }
       aggregate="STRING_AGG(DISTINCT(ser.SERIES_MODALITY), E'\\\\')"
       sql "DROP TRIGGER DICOM_STUDIES_KEY_COUNT_INSERT ON DICOM_STUDIES; DROP TRIGGER DICOM_STUDIES_KEY_COUNT_DELETE ON DICOM_STUDIES;
            DROP TRIGGER DICOM_STUDIES_KEY_COUNT_UPDATE ON DICOM_STUDIES; DROP FUNCTION DICOM_STUDIES_COUNT_MODALITIES_KEY();
            DROP TABLE DICOM_MODALITIES_KEYS;
            DROP TRIGGER DICOM_SERIES_MODALITIES_INSERT ON DICOM_SERIES; DROP TRIGGER DICOM_SERIES_MODALITIES_DELETE ON DICOM_SERIES;
            DROP TRIGGER DICOM_SERIES_MODALITIES_UPDATE ON DICOM_SERIES; DROP FUNCTION DICOM_SERIES_KEEP_STUDY_MODALITIES();
            DROP FUNCTION DICOM_STUDIES_RESET_MODALITIES(INTEGER); ALTER TABLE DICOM_STUDIES DROP COLUMN MODALITIES;
            DROP TRIGGER DICOM_SERIES_STUDY_EMPTIED_DELETE ON DICOM_SERIES; DROP TRIGGER DICOM_SERIES_STUDY_EMPTIED_UPDATE ON DICOM_SERIES;
            DROP FUNCTION DICOM_SERIES_NOTE_STUDY_EMPTIED(); DROP TABLE DICOM_STUDIES_EMPTIED" ;;
QMYSQL) schema="$QV_SOURCE_DIR/db/mysql/100_archive.sql"
        apply() { MYSQL_PWD="$LL_SGWBRTTW" mariadb --no-defaults -h "$DB_ADDRESS" -P "$DB_PORT" -u "$DB_USER" "$DB_NAME" <"$schema" 2>&1; }
        aggregate="GROUP_CONCAT(DISTINCT ser.SERIES_MODALITY ORDER BY ser.SERIES_MODALITY ASC SEPARATOR '\\\\')"
        for t in LOCK_STUDY_INSERT MODALITIES_INSERT LOCK_STUDY_DELETE MODALITIES_DELETE LOCK_STUDY_UPDATE MODALITIES_UPDATE \
                 STUDY_EMPTIED_DELETE STUDY_EMPTIED_UPDATE; do
          sql "DROP TRIGGER DICOM_SERIES_$t"
        done
        for t in INSERT DELETE UPDATE; do sql "DROP TRIGGER DICOM_STUDIES_KEY_COUNT_$t"; done
        sql "ALTER TABLE DICOM_STUDIES DROP COLUMN MODALITIES"
        sql "DROP TABLE DICOM_STUDIES_EMPTIED"
        sql "DROP TABLE DICOM_MODALITIES_KEYS" ;;
esac
sql "SELECT MODALITIES FROM DICOM_STUDIES" >/dev/null 2>&1 && fail "the old schema still has the column"

# Studies of an archive before the key: several modalities, one repeated, an
# empty and a missing modality, only a missing one, none at all.
sql "INSERT INTO DICOM_STUDIES (ID, STUDY_UID) VALUES (1, '1.1'), (2, '1.2'), (3, '1.3'), (4, '1.4')"
sql "INSERT INTO DICOM_SERIES (ID, STUDY_ID, SERIES_UID, SERIES_MODALITY) VALUES
     (1, 1, '1.1.1', 'MR'), (2, 1, '1.1.2', 'CT'), (3, 1, '1.1.3', 'MR'), (4, 1, '1.1.4', NULL),
     (5, 2, '1.2.1', ''), (6, 2, '1.2.2', 'US'), (7, 3, '1.3.1', NULL)"

keys() { sql "SELECT ID, COALESCE(MODALITIES, '-') FROM DICOM_STUDIES ORDER BY ID" | tr '\t|\n' '::,'; }
# The key each study would get from its series now, the aggregate of the lists.
aggregates() {
  sql "SELECT stud.ID, COALESCE((SELECT $aggregate FROM DICOM_SERIES ser WHERE ser.STUDY_ID = stud.ID), '-')
       FROM DICOM_STUDIES stud ORDER BY stud.ID" | tr '\t|\n' '::,'
}

out=$(apply) || fail "provisioning failed: $out"
# The client of MariaDB writes a backslash in a value as two.
[ "$(keys | sed 's/\\\\/\\/g')" = '1:CT\MR,2:\US,3:-,4:-,' ] || fail "keys filled: $(keys)"
[ "$(keys)" = "$(aggregates)" ] || fail "keys $(keys) differ from the aggregates $(aggregates)"
noted() { sql "SELECT STUDY_ID FROM DICOM_STUDIES_EMPTIED ORDER BY STUDY_ID" | tr '\n' ' '; }
[ "$(noted)" = "4 " ] || fail "studies noted as without a series: $(noted)"
# The studies kept for each key, and those counted from the study rows.
kept() {
  sql "SELECT MODALITIES, SUM(STUDIES) FROM DICOM_MODALITIES_KEYS GROUP BY MODALITIES HAVING SUM(STUDIES) <> 0 ORDER BY MODALITIES" |
    tr '\t|\n' '==,'
}
counted() {
  sql "SELECT MODALITIES, COUNT(*) FROM DICOM_STUDIES WHERE MODALITIES IS NOT NULL GROUP BY MODALITIES ORDER BY MODALITIES" |
    tr '\t|\n' '==,'
}
[ "$(kept | sed 's/\\\\/\\/g')" = 'CT\MR=1,\US=1,' ] || fail "studies of each key: $(kept)"

# Again: the keys are not filled a second time (a key set by hand stays),
# and the triggers keep them.
sql "UPDATE DICOM_STUDIES SET MODALITIES = 'XX' WHERE ID = 4"
out=$(apply) || fail "second provisioning failed: $out"
[ "$(sql "SELECT MODALITIES FROM DICOM_STUDIES WHERE ID = 4")" = XX ] || fail "the keys were filled again"
[ "$(kept)" = "$(counted)" ] || fail "studies kept for each key $(kept), counted $(counted)"
sql "DELETE FROM DICOM_MODALITIES_KEYS"
out=$(apply) || fail "third provisioning failed: $out"
[ "$(kept)" = "$(counted)" ] || fail "studies of each key counted again $(kept), counted $(counted)"
sql "UPDATE DICOM_STUDIES SET MODALITIES = NULL WHERE ID = 4"
sql "INSERT INTO DICOM_SERIES (ID, STUDY_ID, SERIES_UID, SERIES_MODALITY) VALUES (8, 3, '1.3.2', 'CR'), (9, 4, '1.4.1', 'DX')"
sql "DELETE FROM DICOM_SERIES WHERE ID = 2"
[ "$(keys | sed 's/\\\\/\\/g')" = '1:MR,2:\US,3:CR,4:DX,' ] || fail "keys after the upgrade: $(keys)"
[ "$(keys)" = "$(aggregates)" ] || fail "keys $(keys) differ from the aggregates $(aggregates)"
sql "UPDATE DICOM_SERIES SET STUDY_ID = 2 WHERE ID = 7"
sql "INSERT INTO DICOM_STUDIES (ID, STUDY_UID, MODALITIES) VALUES (5, '1.5', 'MR')"
sql "DELETE FROM DICOM_STUDIES WHERE ID = 3"
[ "$(kept | sed 's/\\\\/\\/g')" = 'DX=1,MR=2,\US=1,' ] || fail "studies of each key after the upgrade: $(kept)"
[ "$(kept)" = "$(counted)" ] || fail "studies kept for each key $(kept), counted $(counted)"
[ "$(noted)" = "1 3 4 " ] || fail "studies noted after a series removed and one moved: $(noted)"
echo PASS
