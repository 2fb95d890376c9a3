#!/usr/bin/env bash
# The real server with the exchange switched on: the AMQP worklist consumer
# starts last among the services, takes a command published to
# "Quarvine.RIS"/"MWL" into the worklist tables, and stops with the server.
# It logs in with the built-in default account (no user or password stored).
source "$QV_SOURCE_DIR/tests/support/server.sh"
mq() { bash "$QV_SOURCE_DIR/scripts/mqctl.sh" ctl "$@"; }
port=${QV_MQ_PORT:-26720}

mq await_startup --timeout 30 >/dev/null || fail "no private broker: run scripts/mqctl.sh start"
# The ordering system's exchange must exist on the broker; the server never declares it.
mq eval 'rabbit_exchange:declare(rabbit_misc:r(<<"/">>, exchange, <<"Quarvine.RIS">>), direct, true, false, false, [], <<"test">>).' >/dev/null
mq delete_queue Quarvine.MWL >/dev/null 2>&1 || true

sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('exchange/enabled', 'true')"
sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('exchange/host', '127.0.0.1')"
sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('exchange/port', '$port')"
sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('dicom/temporary_folder', '$QV_TEST_TMP/tmp')"

start_server
wait_for_log 'Main: Successfully started service 15ExchangeService on port 0$'
wait_for_log 'Exchange Module: Consuming messages from RabbitMQ$'

body='<mwl><procedure><patient_id>77</patient_id><pregnancy_status>4</pregnancy_status>
<study_uid>1.2.826.0.1.77</study_uid><accession_number>SYS-77</accession_number>
<step><modality>MR</modality></step></procedure></mwl>'
for _ in $(seq 1 100); do
  mq list_queues -q --no-table-headers name 2>/dev/null | grep -qx 'Quarvine.MWL' && break
  sleep 0.2
done
amqp-publish -u "amqp://guest:guest@127.0.0.1:$port" -e Quarvine.RIS -r MWL -p -b "$body" || fail "publish failed"

for _ in $(seq 1 100); do
  [ "$(sql "SELECT COUNT(*) FROM DICOM_REQUESTED_PROC WHERE ACCESSION_NUMBER = 'SYS-77'")" = "1" ] && break
  sleep 0.2
done
[ "$(sql "SELECT STUDY_UID FROM DICOM_REQUESTED_PROC WHERE ACCESSION_NUMBER = 'SYS-77'")" = "1.2.826.0.1.77" ] \
  || fail "the worklist command was not stored"
[ "$(sql "SELECT COUNT(*) FROM DICOM_SCHEDULED_PROC_STEP S JOIN DICOM_REQUESTED_PROC R ON S.REQUESTED_PROC_ID = R.ID WHERE R.ACCESSION_NUMBER = 'SYS-77' AND S.STEP_STATUS = 'SCHEDULED'")" = "1" ] \
  || fail "the scheduled step was not stored"

stop_server TERM
server_log | grep -q 'Exchange Module: Consuming stopped$' || fail "no 'Consuming stopped' line"
server_log | grep -q 'guest' && fail "the account appears in the log"
echo "exchange start-up: ok"
