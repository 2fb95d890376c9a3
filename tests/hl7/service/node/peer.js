// An MLLP peer built on an independent HL7 library (simple-hl7), for the
// HL7 service tests. Prints one JSON line per answer or received message.
//
//   node peer.js send <port> <file>      sends the messages of the file (blank
//                                        line between messages) one after the
//                                        other on one connection
//   node peer.js load <port> <connections> <orders> <template file>
//                                        sends <orders> copies of the template,
//                                        "{n}" replaced by the order number,
//                                        spread over parallel connections
//   node peer.js listen <port> <count> <seconds> [<refusals>]
//                                        answers AA to every message until
//                                        <count> arrived or time is up; the
//                                        first <refusals> messages get AE
//   node peer.js quiet <port> <seconds> <pattern>
//                                        answers AA at once to every message
//                                        except those matching the regular
//                                        expression, which it never answers;
//                                        prints each with its arrival time
//   node peer.js drop <port> <seconds> <pattern>
//                                        as quiet, but closes the connection
//                                        on a message matching the pattern
//                                        instead of leaving it unanswered
//   node peer.js hold <port> <count> <seconds> [<local address>]
//                                        opens <count> connections that send
//                                        nothing; prints how many are open
//                                        every half second
//   node peer.js leak <port> <count> <seconds> <template file> [<local address>]
//                                        as a leaking interface engine: each of
//                                        <count> connections sends one copy of
//                                        the template ("{n}" its number), and
//                                        stays open, idle, after the answer;
//                                        prints every answer, then how many are
//                                        open every half second
'use strict';
const fs = require('fs');
const net = require('net');
const TcpClient = require('simple-hl7/lib/client/tcp-client');
const TcpServer = require('simple-hl7/lib/server/tcp-server');

const [mode, port, ...rest] = process.argv.slice(2);

function messagesOf(file) {
  return fs.readFileSync(file, 'utf8').split(/\n\s*\n/).map(m => m.trim()).filter(m => m).map(m => m.replace(/\n/g, '\r'));
}

function sendAll(client, messages) {
  return messages.reduce((previous, message) => previous.then(answers => new Promise((resolve, reject) => {
    client.send(message, (err, ack) => {
      if (err) return reject(err);
      answers.push(ack.toString());
      resolve(answers);
    });
  })), Promise.resolve([]));
}

function answerSummary(text) {
  const msa = text.split('\r').find(s => s.startsWith('MSA|')) || '';
  const fields = msa.split('|');
  return { code: fields[1] || '', controlId: fields[2] || '', text };
}

async function main() {
  if (mode === 'send') {
    const client = new TcpClient({ host: '127.0.0.1', port: Number(port), keepalive: true });
    const answers = await sendAll(client, messagesOf(rest[0]));
    client.close();
    for (const answer of answers) console.log(JSON.stringify(answerSummary(answer)));
  } else if (mode === 'load') {
    const [connections, orders, templateFile] = [Number(rest[0]), Number(rest[1]), rest[2]];
    const template = messagesOf(templateFile)[0];
    const work = [];
    for (let c = 0; c < connections; ++c) {
      const mine = [];
      for (let n = c; n < orders; n += connections) mine.push(template.replace(/\{n\}/g, String(n)));
      const client = new TcpClient({ host: '127.0.0.1', port: Number(port), keepalive: true });
      work.push(sendAll(client, mine).then(answers => { client.close(); return answers; }));
    }
    for (const answers of await Promise.all(work))
      for (const answer of answers) console.log(JSON.stringify(answerSummary(answer)));
  } else if (mode === 'listen') {
    const [count, seconds] = [Number(rest[0]), Number(rest[1])];
    let refusals = Number(rest[2] || 0);
    let received = 0;
    const server = new TcpServer((err, req, res) => {
      if (err) return console.log(JSON.stringify({ error: String(err) }));
      // simple-hl7 hands over whatever one read gave: frames that arrived
      // together come as one text.
      for (const message of req.raw.split(/\x1c\r/).map(m => m.replace(/^\x0b/, '')).filter(m => m)) {
        console.log(JSON.stringify({ received: message }));
        ++received;
      }
      if (refusals > 0) {
        --refusals;
        res.socket.write('\x0b' + res.ack.toString().replace('MSA|AA|', 'MSA|AE|') + '\x1c\r');
      } else {
        res.end();
      }
      if (received >= count) setTimeout(() => process.exit(0), 200);
    });
    server.start(Number(port));
    console.log(JSON.stringify({ listening: Number(port) }));
    setTimeout(() => process.exit(received >= count ? 0 : 3), seconds * 1000);
  } else if (mode === 'quiet' || mode === 'drop') {
    const [seconds, silent] = [Number(rest[0]), new RegExp(rest[1])];
    const server = new TcpServer((err, req, res) => {
      if (err) return console.log(JSON.stringify({ error: String(err) }));
      const messages = req.raw.split(/\x1c\r/).map(m => m.replace(/^\x0b/, '')).filter(m => m);
      let answer = false;
      for (const message of messages) {
        const quiet = silent.test(message);
        console.log(JSON.stringify({ received: message, at: Date.now(), answered: !quiet }));
        answer = answer || !quiet;
      }
      if (answer) res.end();
      else if (mode === 'drop') res.socket.destroy();
    });
    server.start(Number(port));
    console.log(JSON.stringify({ listening: Number(port) }));
    setTimeout(() => process.exit(0), seconds * 1000);
  } else if (mode === 'hold') {
    const [count, seconds, localAddress] = [Number(rest[0]), Number(rest[1]), rest[2]];
    let open = 0;
    let settled = 0;
    const settle = () => { if (++settled === count) console.log(JSON.stringify({ connected: open })); };
    for (let i = 0; i < count; ++i) {
      const socket = net.connect({ host: '127.0.0.1', port: Number(port), localAddress });
      let connected = false;
      socket.on('connect', () => { connected = true; ++open; settle(); });
      socket.on('error', () => { if (!connected) settle(); });
      socket.on('close', () => { if (connected) --open; connected = false; });
      socket.resume();
    }
    setInterval(() => console.log(JSON.stringify({ open })), 500);
    setTimeout(() => { console.log(JSON.stringify({ open })); process.exit(0); }, seconds * 1000);
  } else if (mode === 'leak') {
    const [count, seconds, templateFile, localAddress] = [Number(rest[0]), Number(rest[1]), rest[2], rest[3]];
    const template = messagesOf(templateFile)[0];
    let open = 0;
    for (let i = 0; i < count; ++i) {
      const socket = net.connect({ host: '127.0.0.1', port: Number(port), localAddress });
      let connected = false;
      let received = '';
      socket.on('connect', () => {
        connected = true;
        ++open;
        socket.write('\x0b' + template.replace(/\{n\}/g, String(i)) + '\x1c\r');
      });
      socket.on('data', data => {
        received += data.toString();
        const end = received.indexOf('\x1c\r');
        if (end < 0) return;
        console.log(JSON.stringify(answerSummary(received.slice(0, end).replace(/^\x0b/, ''))));
        received = received.slice(end + 2);
      });
      socket.on('error', () => {});
      socket.on('close', () => { if (connected) --open; connected = false; });
    }
    setInterval(() => console.log(JSON.stringify({ open })), 500);
    setTimeout(() => { console.log(JSON.stringify({ open })); process.exit(0); }, seconds * 1000);
  } else {
    throw new Error('unknown mode ' + mode);
  }
}

main().catch(err => { console.error(String(err)); process.exit(2); });
