// An independent DICOMweb client (dicomweb-client from npm, over the xhr2
// XMLHttpRequest) against the server: STOW-RS of several instances, QIDO-RS
// searches, and UPS-RS create, retrieve, search, claim, completion and
// cancellation through the client's request layer (it has no UPS calls of
// its own). Exits non-zero on the first mismatch.
//
//   node interop.js BASE_URL STUDY_UID UPS_UID FILE... -- UPS_BODY CLAIM_BODY DONE_BODY CANCEL_UPS_BODY
// (DONE_BODY in DICOM JSON, the others DICOM)
'use strict';
global.XMLHttpRequest = require('xhr2');
const fs = require('fs');
const assert = require('assert');
const { api } = require('dicomweb-client');

const [base, studyUid, upsUid, ...rest] = process.argv.slice(2);
const split = rest.indexOf('--');
const files = rest.slice(0, split);
const [upsBody, claimBody, doneBody, cancelBody] = rest.slice(split + 1);
const client = new api.DICOMwebClient({ url: base });

const bytes = (path) => {
  const b = fs.readFileSync(path);
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength);
};
const value = (dataset, tag) => dataset[tag] && dataset[tag].Value && dataset[tag].Value[0];
// The client treats every status but 200, 202, 204 and 206 as a failure.
const status = (promise) => promise.then(() => 200, (e) => e.status);
const post = (url, body, headers) => status(client._httpPost(url, headers, bytes(body), {}));
const put = (url, body, type = 'application/dicom') =>
  status(client._httpRequest(url, 'put', { 'Content-Type': type }, { data: bytes(body) }));

async function main() {
  // STOW-RS: the client sends no Accept header and a quoted boundary.
  const stored = await client.storeInstances({ datasets: files.map(bytes) });
  const answer = JSON.parse(Buffer.from(stored).toString('utf8'));
  assert.strictEqual(answer['00081199'].Value.length, files.length, 'every instance referenced');
  assert.ok(!answer['00081198'], 'no failed instance');

  // QIDO-RS.
  const studies = await client.searchForStudies({ queryParams: { StudyInstanceUID: studyUid } });
  assert.strictEqual(studies.length, 1, 'one study');
  assert.strictEqual(value(studies[0], '00201208'), files.length, 'instances in the study');
  const series = await client.searchForSeries({ studyInstanceUID: studyUid });
  assert.ok(series.length >= 1, 'series of the study');
  const instances = await client.searchForInstances({ studyInstanceUID: studyUid, queryParams: { limit: '1', offset: '1' } });
  assert.strictEqual(instances.length, 1, 'paged instance search');
  const none = await client.searchForStudies({ queryParams: { PatientName: 'NOBODY-AT-ALL' } });
  assert.deepStrictEqual(none, [], 'empty search');

  // UPS-RS.
  const workitems = `${base}/workitems`;
  assert.strictEqual(await post(`${workitems}?SOPInstanceUID=${upsUid}`, upsBody, { 'Content-Type': 'application/dicom' }),
    201, 'create');
  const item = await client._httpGetApplicationJson(`${workitems}/${upsUid}`);
  assert.strictEqual(value(item, '00741000'), 'SCHEDULED', 'retrieved state');
  assert.strictEqual(value(item, '00080018'), upsUid, 'retrieved UID');
  const found = await client._httpGetApplicationJson(workitems, { PatientID: 'UPSWEB1' });
  assert.ok(Array.isArray(found) && found.length === 1, 'search finds the workitem');
  assert.strictEqual(await put(`${workitems}/${upsUid}/state`, claimBody), 200, 'claim');
  const claimed = await client._httpGetApplicationJson(`${workitems}/${upsUid}`);
  assert.strictEqual(value(claimed, '00741000'), 'IN PROGRESS', 'claimed state');
  assert.ok(!claimed['00081195'] || !claimed['00081195'].Value, 'no Transaction UID shown');
  assert.strictEqual(await put(`${workitems}/${upsUid}/state`, doneBody, 'application/dicom+json'), 200, 'completion');
  assert.strictEqual(await post(`${workitems}/${upsUid}/cancelrequest`, doneBody, {}), 409, 'cancel of a completed one');

  const cancelUid = `${upsUid}.9`;
  assert.strictEqual(await post(`${workitems}?SOPInstanceUID=${cancelUid}`, cancelBody, { 'Content-Type': 'application/dicom' }),
    201, 'second create');
  assert.strictEqual(await post(`${workitems}/${cancelUid}/cancelrequest`, doneBody, {}), 200, 'cancel request');
  const canceled = await client._httpGetApplicationJson(`${workitems}/${cancelUid}`);
  assert.strictEqual(value(canceled, '00741000'), 'CANCELED', 'canceled state');
  console.log('PASS');
}

main().catch((e) => {
  console.error('FAIL:', e.message || e, e.status || '');
  process.exit(1);
});
