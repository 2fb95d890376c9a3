// Splits a multipart/related body into its parts: node parts.js BODY HEADERS OUTDIR
// writes OUTDIR/N.body and OUTDIR/N.headers for each part (from 1) and prints
// the number of parts. The boundary comes from the answer's Content-Type.
const fs = require('fs');
const [bodyFile, headersFile, outDir] = process.argv.slice(2);
const headers = fs.readFileSync(headersFile, 'latin1');
const type = headers.split(/\r?\n/).find((l) => /^content-type:/i.test(l)) || '';
const match = /boundary="?([^";\s]+)"?/i.exec(type);
if (!match) {
  console.log(0);
  process.exit(0);
}
const body = fs.readFileSync(bodyFile);
const delimiter = Buffer.from('--' + match[1]);
fs.mkdirSync(outDir, { recursive: true });
let count = 0;
let at = body.indexOf(delimiter);
while (at >= 0) {
  let start = at + delimiter.length;
  if (body.slice(start, start + 2).toString() === '--') break;
  start += 2; // CRLF after the delimiter
  const headerEnd = body.indexOf('\r\n\r\n', start);
  const next = body.indexOf(delimiter, headerEnd + 4);
  if (headerEnd < 0 || next < 0) break;
  const end = next - 2; // CRLF before the next delimiter
  count += 1;
  fs.writeFileSync(`${outDir}/${count}.headers`, body.slice(start, headerEnd));
  fs.writeFileSync(`${outDir}/${count}.body`, body.slice(headerEnd + 4, end));
  at = next;
}
console.log(count);
