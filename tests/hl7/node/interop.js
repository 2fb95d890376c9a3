// Exchanges HL7 v2 messages between the server's message model (through the
// hl7-interop tool) and simple-hl7, an independent HL7 library, both ways:
// messages simple-hl7 builds must parse in the server with the values put in,
// and what the server writes must parse in simple-hl7 with the values expected.
'use strict';

const assert = require('assert');
const { execFileSync } = require('child_process');
const hl7 = require('simple-hl7');
const Field = require('simple-hl7/lib/hl7/field');

const tool = process.argv[2];
let passed = 0;
let failed = 0;

function check(name, body) {
  try {
    body();
    passed++;
  } catch (error) {
    failed++;
    console.error(`FAIL ${name}: ${error.message}`);
  }
}

function server(version, text) {
  const output = execFileSync(tool, [version], { input: Buffer.from(text, 'utf8') });
  return JSON.parse(output.toString('utf8'));
}

function parsed(text) {
  return new hl7.Parser({ segmentSeperator: '\r' }).parse(text);
}

// The escape sequences of the standard, which simple-hl7 leaves to its user.
function unescape(text) {
  return text.replace(/\\(F|S|T|R|E|X[0-9A-Fa-f]+|\.br)\\/g, (all, code) => {
    switch (code) {
      case 'F': return '|';
      case 'S': return '^';
      case 'T': return '&';
      case 'R': return '~';
      case 'E': return '\\';
      case '.br': return '\n';
      default: return Buffer.from(code.slice(1), 'hex').toString('latin1');
    }
  });
}

function header(type, version, control, tail = []) {
  // MSH-3 onward; the server is the receiving application PACS.
  return new hl7.Message('HIS', 'HOSP', 'PACS', 'RAD', '20240517083015', '', type, control, 'P', version, ...tail);
}

function order(version) {
  const message = header(['ORM', 'O01'], version, `CTRL-${version}`);
  message.addSegment('PID', '1', '', new Field(['123456', '', '', ['HOSP', '1.2.3.4', 'ISO'], 'MR'], ['X99']), '',
    ['Müller', 'Anna', 'Maria', '', 'Dr', '', 'L'], '', '19800102', 'F');
  message.addSegment('PV1', '1', 'O', '', '', '', '', '', ['1234', 'Welby', 'Marcus'], '', '', '', '', '', '', 'B6',
    '', '', '', 'V123');
  message.addSegment('ORC', 'NW', ['ORD-1', 'HIS'], '', '', 'SC', '', ['', '', '', '20240520093000']);
  message.addSegment('ZDS', '1.2.840.10008.9.1');
  const obr = message.addSegment('OBR', '1', ['ORD-1', 'HIS'], '', ['CT-HEAD', 'CT Head', 'LOCAL']);
  obr.addField('Head \\T\\ neck\\X0D\\second line', 13);
  obr.addField(['99', 'House', 'Gregory'], 16);
  obr.addField('ACC-42', 18);
  obr.addField('STEP-7', 20);
  obr.addField('CT', 24);
  message.addSegment('OBX', '1', 'NM', ['29463-7', 'Body weight', 'LN'], '', '72.5', 'kg', '', '', '', '', 'F');
  message.addSegment('OBX', '2', 'NM', ['8302-2', 'Body height', 'LN'], '', '168', 'cm', '', '', '', '', 'F');
  message.addSegment('NTE', '1', '', 'Contrast \\F\\ no allergy');
  return message;
}

for (const version of ['2.3.1', '2.5.1']) {
  const built = order(version);
  const text = built.toString();
  const result = server(version, text);

  check(`${version} order from simple-hl7 is accepted`, () => {
    assert.strictEqual(result.accepted, true, result.ack);
    assert.strictEqual(result.ack, '');
  });
  check(`${version} order values reach the server unchanged`, () => {
    const o = result.order;
    assert.strictEqual(o.patientId, '123456');
    assert.strictEqual(o.patientName, 'Müller^Anna^Maria^Dr^');
    assert.strictEqual(o.birthDate, '1980-01-02');
    assert.strictEqual(o.weight, 72.5);
    assert.strictEqual(o.height, 1.68);
    assert.strictEqual(o.accessionNumber, 'ACC-42');
    assert.strictEqual(o.requestingPhysician, 'House^Gregory^^^');
    assert.strictEqual(o.referringPhysician, 'Welby^Marcus^^^');
    assert.strictEqual(o.studyInstanceUid, '1.2.840.10008.9.1');
    assert.strictEqual(o.modality, 'CT');
    assert.strictEqual(o.start, '2024-05-20T09:30:00');
    assert.strictEqual(o.stepDescription, 'CT Head');
    assert.strictEqual(o.stepId, 'STEP-7');
    assert.strictEqual(o.orderEvent, 'NW');
  });
  check(`${version} order written by the server reads back in simple-hl7`, () => {
    const back = parsed(result.message);
    assert.strictEqual(back.header.getField(3), 'PACS');
    assert.strictEqual(back.header.getComponent(7, 1), 'ORM');
    assert.strictEqual(back.header.getField(10), version);
    assert.deepStrictEqual(back.segments.map(s => s.name), built.segments.map(s => s.name));
    for (let s = 0; s < built.segments.length; s++) {
      const mine = built.segments[s];
      const theirs = back.segments[s];
      for (let f = 1; f <= mine.fields.length; f++) {
        assert.strictEqual(unescape(theirs.getField(f)), unescape(mine.getField(f)),
          `${mine.name}-${f}`);
      }
    }
    const pid = back.getSegment('PID');
    // simple-hl7 reads no components of a repeated field; split by hand.
    assert.strictEqual(pid.getField(3).split('~')[0].split('^')[3].split('&')[1], '1.2.3.4');
    assert.strictEqual(back.getSegment('OBR').getField(13), 'Head \\T\\ neck\\X0D\\second line');
  });
}

check('version error is answered with a reject that simple-hl7 reads', () => {
  const result = server('2.5.1', order('2.3.1').toString());
  assert.strictEqual(result.accepted, false);
  const ack = parsed(result.ack);
  // simple-hl7 counts header fields from MSH-3.
  assert.strictEqual(ack.header.getField(1), 'PACS');
  assert.strictEqual(ack.header.getField(3), 'HIS');
  assert.strictEqual(ack.header.getComponent(7, 1), 'ACK');
  assert.strictEqual(ack.header.getComponent(7, 2), 'O01');
  const msa = ack.getSegment('MSA');
  assert.strictEqual(msa.getField(1), 'AR');
  assert.strictEqual(msa.getField(2), 'CTRL-2.3.1');
  assert.strictEqual(msa.getComponent(6, 1), '203');
  const err = ack.getSegment('ERR');
  assert.strictEqual(err.getComponent(2, 1), 'MSH');
  assert.strictEqual(err.getComponent(2, 3), '12');
  assert.strictEqual(err.getComponent(3, 1), '203');
});

check('commit acknowledgement of an accepted order', () => {
  const text = header(['ORM', 'O01', 'ORM_O01'], '2.5.1', 'C-77', ['', '', 'AL']).toString() +
    '\rPID|1||7||Doe^John';
  const result = server('2.5.1', text);
  assert.strictEqual(result.accepted, true);
  const ack = parsed(result.ack);
  assert.strictEqual(ack.getSegment('MSA').getField(1), 'CA');
  assert.strictEqual(ack.getSegment('MSA').getField(2), 'C-77');
  // ACK^<trigger>^ACK, a control id of at most 20 characters, the
  // character set as HL7 Table 0211 names it.
  assert.strictEqual(ack.header.getComponent(7, 1), 'ACK');
  assert.strictEqual(ack.header.getComponent(7, 2), 'O01');
  assert.strictEqual(ack.header.getComponent(7, 3), 'ACK');
  assert.ok(ack.header.getField(8).length > 0 && ack.header.getField(8).length <= 20);
  assert.strictEqual(ack.header.getField(16), 'UNICODE UTF-8');
});

check('segment error names the segment and field in version 2.3.1', () => {
  const message = header(['ORM', 'O01'], '2.3.1', 'E-1');
  message.addSegment('PID', '1', '', '1', '', 'Doe', '', '', 'X');
  const result = server('2.3.1', message.toString());
  assert.strictEqual(result.accepted, false);
  const ack = parsed(result.ack);
  assert.strictEqual(ack.getSegment('MSA').getField(1), 'AE');
  const err = ack.getSegment('ERR');
  assert.strictEqual(err.getComponent(1, 1), 'PID');
  assert.strictEqual(err.getComponent(1, 2), '2');
  assert.strictEqual(err.getComponent(1, 3), '8');
  assert.strictEqual(err.getComponent(1, 4, 1), '103');
});

check('received control characters cannot split what the server writes', () => {
  // A control id with an escaped segment end and field separator comes back
  // in MSA-2 still escaped: simple-hl7 sees one MSA with the whole id.
  const message = header(['ACK', 'O01'], '2.5.1', 'A\\X0D\\MSA\\F\\AA', ['', '', 'AL']);
  message.addSegment('MSA', 'AA', '1');
  const result = server('2.5.1', message.toString());
  assert.strictEqual(result.accepted, true);
  const ack = parsed(result.ack);
  assert.strictEqual(ack.getSegments('MSA').length, 1);
  assert.strictEqual(unescape(ack.getSegment('MSA').getField(2)), 'A\rMSA|AA');
});

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
