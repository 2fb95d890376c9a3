#!/usr/bin/env bash
# Study-level C-FIND benchmark, run by hand (never by the tests).
#
#   bench/query/cfind.sh pg|mysql [BUILD_DIR]    BUILD_DIR defaults to build/ (scripts/build.sh)
#
# Indexes 100,000 instances straight into a fresh database (5,000 studies of
# 2 series of 10 instances; set-based INSERTs, nothing is sent), starts the
# server on it and times DCMTK's findscu end to end (process start,
# association, search, answers, release) for three study-level searches:
# patient name wildcard, a one-month study date range and one accession
# number. Prints the median and the slowest of QV_BENCH_RUNS [21] runs of
# each, with the number of answers.
#
# Needs the private database servers of scripts/dbctl.sh (QV_DB_DIR,
# QV_PG_PORT, QV_MY_PORT as for the tests):  scripts/dbctl.sh start pg mysql
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
# The figures count on a durable database (scripts/dbctl.sh starts one unless
# QV_DB_FAST=1): say which settings this run had.
echo "database: $(bash "$repo/scripts/dbctl.sh" settings 2>/dev/null | paste -sd ';' -)"
kind=${1:?usage: cfind.sh pg|mysql [BUILD_DIR]}
build=$(cd "${2:-$repo/build}" && pwd)

if [ "${QV_CFIND_STAGE:-}" != run ]; then
  export QV_CFIND_STAGE=run
  exec "$repo/tests/support/with-db.sh" "$kind" bash "$0" "$kind" "$build"
fi

export QV_SERVER="$build/app/quarvine-dicom-server"
[ -x "$QV_SERVER" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
source "$repo/tests/support/server.sh"
export TCP_NODELAY=1
runs=${QV_BENCH_RUNS:-21}
studies=5000

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) RAM; load before: $(uptime | sed 's/.*load average: //')"
echo "database: $DB_DRIVER_NAME"

port=$(free_port 21690); used_ports+="$port "
mkdir -p "$QV_TEST_TMP/storage"
setting dicom/store_service/unsecure/enabled true
setting dicom/store_service/unsecure/port "$port"
setting LoggingsSettings/log-level INFO
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, USE_SECURE_PORT, RIGHTS, TITLE_TYPE)
     VALUES ('BENCH_FIND', 'benchmark', '127.0.0.1', 104, 0, 7, 1)" >/dev/null
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$QV_TEST_TMP/storage', 1, 100000)" >/dev/null
device=$(sql "SELECT ID FROM DICOM_STORAGE_DEVICES" | tr -d ' ')

# Names SURNAME0 .. SURNAME499 (10 studies each); one study date per day
# from 2010-01-01 on, wrapping after ten years; accession number ACC<n>.
start=$(date +%s.%N)
case "$kind" in
pg)
  sql "INSERT INTO DICOM_STUDIES (ID, PID, PATIENT_NAME, PATIENT_SEX, PATIENT_DOB, STUDY_UID, STUDY_ACCESSION_NUMBER,
         STUDY_DATE, STUDY_TIME, STUDY_DESCRIPTION)
       SELECT i, 'PID' || i, 'SURNAME' || (i % 500) || '^GIVEN' || i, 'O', '19700101',
         '1.2.826.0.1.3680043.9.7199.' || i, 'ACC' || i,
         to_char(DATE '2010-01-01' + (i % 3650), 'YYYYMMDD'), '101500', 'CT HEAD'
       FROM generate_series(1, $studies) AS i"
  sql "INSERT INTO DICOM_SERIES (ID, STUDY_ID, SERIES_UID, SERIES_NUMBER, SERIES_MODALITY)
       SELECT s, (s + 1) / 2, '1.2.826.0.1.3680043.9.7199.' || ((s + 1) / 2) || '.' || s, 1 + s % 2,
         CASE WHEN s % 2 = 0 THEN 'CT' ELSE 'SR' END
       FROM generate_series(1, $((studies * 2))) AS s"
  sql "INSERT INTO SERIES_STATUSES (SERIES_ID) SELECT ID FROM DICOM_SERIES"
  sql "INSERT INTO DICOM_OBJECTS (SERIES_ID, SOP_INSTANCE_UID, SOP_CLASS_UID, TRANSFER_SYNTAX_UID, OBJECT_NUMBER, STORAGE_DEVICE_ID)
       SELECT ser.ID, ser.SERIES_UID || '.' || n, '1.2.840.10008.5.1.4.1.1.2', '1.2.840.10008.1.2.1', n, $device
       FROM DICOM_SERIES ser CROSS JOIN generate_series(1, 10) AS n"
  sql "SELECT setval('dicom_studies_id_seq', $studies); SELECT setval('dicom_series_id_seq', $((studies * 2)))" >/dev/null
  sql "ANALYZE DICOM_STUDIES; ANALYZE DICOM_SERIES; ANALYZE SERIES_STATUSES; ANALYZE DICOM_OBJECTS" ;;
mysql)
  sql "INSERT INTO DICOM_STUDIES (ID, PID, PATIENT_NAME, PATIENT_SEX, PATIENT_DOB, STUDY_UID, STUDY_ACCESSION_NUMBER,
         STUDY_DATE, STUDY_TIME, STUDY_DESCRIPTION)
       SELECT seq, CONCAT('PID', seq), CONCAT('SURNAME', seq % 500, '^GIVEN', seq), 'O', '19700101',
         CONCAT('1.2.826.0.1.3680043.9.7199.', seq), CONCAT('ACC', seq),
         DATE_FORMAT(DATE_ADD('2010-01-01', INTERVAL (seq % 3650) DAY), '%Y%m%d'), '101500', 'CT HEAD'
       FROM seq_1_to_$studies"
  sql "INSERT INTO DICOM_SERIES (ID, STUDY_ID, SERIES_UID, SERIES_NUMBER, SERIES_MODALITY)
       SELECT seq, (seq + 1) DIV 2, CONCAT('1.2.826.0.1.3680043.9.7199.', (seq + 1) DIV 2, '.', seq), 1 + seq % 2,
         IF(seq % 2 = 0, 'CT', 'SR')
       FROM seq_1_to_$((studies * 2))"
  sql "INSERT INTO SERIES_STATUSES (SERIES_ID) SELECT ID FROM DICOM_SERIES"
  sql "INSERT INTO DICOM_OBJECTS (SERIES_ID, SOP_INSTANCE_UID, SOP_CLASS_UID, TRANSFER_SYNTAX_UID, OBJECT_NUMBER, STORAGE_DEVICE_ID)
       SELECT ser.ID, CONCAT(ser.SERIES_UID, '.', n.seq), '1.2.840.10008.5.1.4.1.1.2', '1.2.840.10008.1.2.1', n.seq, $device
       FROM DICOM_SERIES ser CROSS JOIN seq_1_to_10 n"
  sql "ANALYZE TABLE DICOM_STUDIES, DICOM_SERIES, SERIES_STATUSES, DICOM_OBJECTS" >/dev/null ;;
esac
end=$(date +%s.%N)
echo "indexed: $(sql "SELECT COUNT(*) FROM DICOM_OBJECTS" | tr -d ' ') instances, $(sql "SELECT COUNT(*) FROM DICOM_STUDIES" | tr -d ' ') studies in $(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.1f", b - a}') s"

start_server
wait_for_log "Successfully started service 12StoreService on port $port$" 1 60

# A first search shows that the server answers at all.
probe=$(findscu -S -aet BENCH_FIND -aec PACS_Quarvine -v 127.0.0.1 "$port" -k QueryRetrieveLevel=STUDY \
  -k AccessionNumber=ACC1 -k StudyInstanceUID= 2>&1 || true)
grep "Find Response: 1 (Pending)" >/dev/null <<<"$probe" || fail "the probe search found nothing: $probe"

source "$repo/bench/query/time_find.sh"

# The same searches as a peer meets them: a new findscu process and
# association each time (process start-up included).
time_process() {
  local label=$1 i t0 t1 times=()
  shift
  for i in $(seq "$runs"); do
    t0=$(date +%s%N)
    findscu -S -aet BENCH_FIND -aec PACS_Quarvine 127.0.0.1 "$port" -k QueryRetrieveLevel=STUDY \
      -k StudyInstanceUID= -k PatientName= -k StudyDate= -k NumberOfStudyRelatedInstances= "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v label="$label" '
    { t[NR] = $1 } END { printf "%-34s process   median %7.1f ms  slowest %7.1f ms\n", label, t[int((NR + 1) / 2)] / 1000, t[NR] / 1000 }'
}

for timer in time_find time_process; do
  $timer "patient name SURNAME123*" -k "PatientName=SURNAME123*"
  $timer "study date 20150101-20150131" -k "StudyDate=20150101-20150131"
  $timer "accession number ACC2500" -k "AccessionNumber=ACC2500"
  $timer "study UID 9.9.9 (no match)" -k "StudyInstanceUID=9.9.9"
done
echo "load after: $(uptime | sed 's/.*load average: //')"
