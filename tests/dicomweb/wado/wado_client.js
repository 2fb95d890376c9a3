// An independent DICOMweb client (dicomweb-client from npm, over the xhr2
// XMLHttpRequest) retrieving from the server: a whole instance, frames of a
// multi-frame instance, instance and series metadata, rendered pictures of an
// instance and of a frame. Each rendered answer must be one picture of the
// type asked for (the client hands a multipart body on as parts); the
// pictures are written to OUT_DIR for the caller to open.
// Exits non-zero on the first mismatch.
//
//   node wado_client.js BASE_URL STUDY SERIES INSTANCE STORED_FILE MF_SERIES MF_INSTANCE MF_RAW_PIXELS OUT_DIR
'use strict';
global.XMLHttpRequest = require('xhr2');
const fs = require('fs');
const assert = require('assert');
const { api } = require('dicomweb-client');

const [base, study, series, instance, storedFile, mfSeries, mfInstance, mfRaw, outDir] = process.argv.slice(2);
const client = new api.DICOMwebClient({ url: base });
const same = (arrayBuffer, buffer, what) =>
  assert.ok(Buffer.from(arrayBuffer).equals(buffer), `${what}: ${arrayBuffer.byteLength} bytes differ`);

async function main() {
  const whole = await client.retrieveInstance({ studyInstanceUID: study, seriesInstanceUID: series, sopInstanceUID: instance });
  same(whole, fs.readFileSync(storedFile), 'retrieved instance');

  const raw = fs.readFileSync(mfRaw);
  const frames = await client.retrieveInstanceFrames({
    studyInstanceUID: study, seriesInstanceUID: mfSeries, sopInstanceUID: mfInstance, frameNumbers: [1, 3],
  });
  assert.strictEqual(frames.length, 2, 'one part per frame');
  same(frames[0], raw.subarray(0, 4096), 'frame 1');
  same(frames[1], raw.subarray(8192, 12288), 'frame 3');

  const metadata = await client.retrieveInstanceMetadata({ studyInstanceUID: study, seriesInstanceUID: series, sopInstanceUID: instance });
  const object = Array.isArray(metadata) ? metadata[0] : metadata;
  assert.strictEqual(object['00080018'].Value[0], instance, 'metadata of the instance');
  assert.ok(object['7FE00010'].BulkDataURI.endsWith('/bulk/7fe00010'), 'pixel data as a link');
  const seriesMetadata = await client.retrieveSeriesMetadata({ studyInstanceUID: study, seriesInstanceUID: mfSeries });
  assert.strictEqual(seriesMetadata.length, 1, 'series metadata');
  assert.strictEqual(seriesMetadata[0]['00280008'].Value[0], 3, 'frame count in metadata');

  const signatures = { 'image/jpeg': Buffer.from([0xff, 0xd8, 0xff]), 'image/png': Buffer.from('\x89PNG', 'latin1') };
  const renderedCases = [
    ['instance-default', 'retrieveInstanceRendered', { seriesInstanceUID: series, sopInstanceUID: instance }, null, 'image/jpeg'],
    ['instance-jpeg', 'retrieveInstanceRendered', { seriesInstanceUID: series, sopInstanceUID: instance }, 'image/jpeg', 'image/jpeg'],
    ['instance-png', 'retrieveInstanceRendered', { seriesInstanceUID: series, sopInstanceUID: instance }, 'image/png', 'image/png'],
    ['frame-png', 'retrieveInstanceFramesRendered', { seriesInstanceUID: mfSeries, sopInstanceUID: mfInstance, frameNumbers: [2] }, 'image/png', 'image/png'],
  ];
  for (const [name, call, where, asked, expected] of renderedCases) {
    const xhr = new XMLHttpRequest();
    const options = { studyInstanceUID: study, ...where, request: { instance: xhr } };
    if (asked) options.mediaTypes = [{ mediaType: asked }];
    const answer = await client[call](options);
    const type = xhr.getResponseHeader('Content-Type');
    assert.strictEqual(type, expected, `${name}: answered as ${type}`);
    assert.ok(Array.isArray(answer) && answer.length === 1, `${name}: ${Array.isArray(answer) ? answer.length : typeof answer} parts`);
    const picture = Buffer.from(answer[0]);
    const signature = signatures[expected];
    assert.ok(picture.subarray(0, signature.length).equals(signature), `${name}: not a ${expected} picture`);
    fs.writeFileSync(`${outDir}/${name}`, picture);
  }
}

main().then(
  () => console.log('wado client: ok'),
  (error) => {
    console.error('wado client:', error && (error.stack || error.message || JSON.stringify(error)));
    process.exit(1);
  },
);
