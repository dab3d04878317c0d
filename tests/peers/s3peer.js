#!/usr/bin/env node
// A real S3 store for the tests: s3rver keeps the objects; in front of it a small proxy re-computes
// every signed request's AWS Signature V4 with AWS's own signer (@smithy/signature-v4, service s3,
// no path normalisation, only the headers the request says it signed) and hashes the body as it
// arrives. A request whose signature or payload hash does not match is refused with an S3 error
// body; every other request is handed to s3rver unchanged.
//
//   node s3peer.js --dir DIR --port-file FILE [--bucket NAME]... [--key ID:SECRET]...
//                  [--log FILE] [--no-proxy] [--port N] [--prefix /PATH]
//
// With --prefix the proxy stands for a service published under a path: requests are verified with
// their full path and handed to s3rver with the prefix taken off.
// Both servers listen on 127.0.0.1. The proxy (or, with --no-proxy, s3rver itself) takes --port, or
// a free port chosen by the system; the port is written to --port-file once the peer is ready.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');
const S3rver = require('s3rver');
const AWSAccount = require('s3rver/lib/models/account');
const { SignatureV4 } = require('@smithy/signature-v4');

function parseArgs(argv) {
  const options = { buckets: [], keys: new Map(), proxy: true, port: 0 };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    switch (arg) {
      case '--dir': options.dir = value(); break;
      case '--port-file': options.portFile = value(); break;
      case '--bucket': options.buckets.push(value()); break;
      case '--key': {
        const pair = value();
        const colon = pair.indexOf(':');
        if (colon <= 0) throw new Error('--key takes ID:SECRET');
        options.keys.set(pair.slice(0, colon), pair.slice(colon + 1));
        break;
      }
      case '--log': options.log = value(); break;
      case '--no-proxy': options.proxy = false; break;
      case '--port': options.port = Number(value()); break;
      case '--prefix': options.prefix = value().replace(/\/+$/, ''); break;
      default: throw new Error(`unknown argument ${arg}`);
    }
  }
  if (!options.dir || !options.portFile) throw new Error('--dir and --port-file are required');
  return options;
}

// The hash and HMAC the signer asks for, over Node's own crypto.
class Sha256 {
  constructor(secret) {
    this.hash = secret ? crypto.createHmac('sha256', secret) : crypto.createHash('sha256');
  }
  update(data) { this.hash.update(data); }
  digest() { return Promise.resolve(new Uint8Array(this.hash.digest())); }
  reset() {}
}

function xmlEscape(text) {
  return String(text).replace(/[<>&'"]/g, c => `&#${c.charCodeAt(0)};`);
}

function refuse(res, status, code, message) {
  const body =
    '<?xml version="1.0" encoding="UTF-8"?>\n' +
    `<Error><Code>${code}</Code><Message>${xmlEscape(message)}</Message></Error>`;
  res.writeHead(status, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

// "AWS4-HMAC-SHA256 Credential=ID/DAY/REGION/SERVICE/aws4_request, SignedHeaders=a;b, Signature=hex"
function parseAuthorization(value) {
  const match = /^AWS4-HMAC-SHA256 Credential=([^,]+), ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/.exec(value);
  if (!match) return null;
  const scope = match[1].split('/');
  if (scope.length !== 5 || scope[4] !== 'aws4_request') return null;
  return {
    accessKeyId: scope[0], day: scope[1], region: scope[2], service: scope[3],
    signedHeaders: match[2].split(';'), signature: match[3],
  };
}

function amzDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text || '');
  if (!m) return null;
  return new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]));
}

async function verify(req, auth, secrets) {
  const secret = secrets.get(auth.accessKeyId);
  if (secret === undefined) {
    return ['InvalidAccessKeyId', 403, 'The AWS Access Key Id you provided does not exist in our records.'];
  }
  if (auth.service !== 's3') {
    return ['AuthorizationHeaderMalformed', 400, `The service "${auth.service}" is not s3.`];
  }
  const date = amzDate(req.headers['x-amz-date']);
  if (!date) return ['AccessDenied', 403, 'The request has no valid x-amz-date.'];
  if (Math.abs(Date.now() - date.getTime()) > 15 * 60 * 1000) {
    return ['RequestTimeTooSkewed', 403, 'The difference between the request time and the current time is too large.'];
  }
  const headers = {};
  for (const name of auth.signedHeaders) {
    const value = req.headers[name];
    if (value === undefined) return ['SignatureDoesNotMatch', 403, `The signed header ${name} is missing.`];
    headers[name] = Array.isArray(value) ? value.join(',') : value;
  }
  const raw = req.url;
  const q = raw.indexOf('?');
  const query = {};
  if (q >= 0) {
    for (const part of raw.slice(q + 1).split('&')) {
      if (!part) continue;
      const eq = part.indexOf('=');
      const k = decodeURIComponent(eq < 0 ? part : part.slice(0, eq));
      query[k] = eq < 0 ? '' : decodeURIComponent(part.slice(eq + 1));
    }
  }
  const signer = new SignatureV4({
    service: 's3', region: auth.region, sha256: Sha256, uriEscapePath: false, applyChecksum: false,
    credentials: { accessKeyId: auth.accessKeyId, secretAccessKey: secret },
  });
  const signed = await signer.sign(
    { method: req.method, protocol: 'http:', hostname: '127.0.0.1', path: q < 0 ? raw : raw.slice(0, q), query, headers },
    { signingDate: date, signableHeaders: new Set(auth.signedHeaders) },
  );
  const expected = parseAuthorization(signed.headers.authorization);
  if (!expected || expected.signature !== auth.signature ||
      expected.signedHeaders.join(';') !== auth.signedHeaders.join(';') || expected.day !== auth.day) {
    return ['SignatureDoesNotMatch', 403, 'The request signature we calculated does not match the signature you provided. Check your key and signing method.'];
  }
  return null;
}

function forward(req, res, target, body, prefix) {
  const headers = { ...req.headers };
  let url = req.url;
  if (prefix && url.startsWith(prefix + '/')) url = url.slice(prefix.length);
  const upstream = http.request(
    { host: '127.0.0.1', port: target, method: req.method, path: url, headers },
    answer => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    },
  );
  upstream.on('error', err => {
    if (!res.headersSent) refuse(res, 502, 'BadGateway', err.message);
    else res.destroy();
  });
  if (body) {
    fs.createReadStream(body.file).on('error', err => upstream.destroy(err)).pipe(upstream);
  } else {
    req.pipe(upstream);
  }
}

// Takes in the whole body (kept in a file, so a large upload costs no memory), hashing it on the way.
function receive(req, spool) {
  return new Promise((resolve, reject) => {
    const file = path.join(spool, crypto.randomBytes(8).toString('hex'));
    const out = fs.createWriteStream(file);
    const hash = crypto.createHash('sha256');
    req.on('data', chunk => hash.update(chunk));
    req.on('error', reject);
    out.on('error', reject);
    out.on('finish', () => resolve({ file, sha256: hash.digest('hex') }));
    req.pipe(out);
  });
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const store = path.join(options.dir, 'store');
  const spool = path.join(options.dir, 'spool');
  fs.mkdirSync(store, { recursive: true });
  fs.mkdirSync(spool, { recursive: true });
  const log = options.log ? fs.createWriteStream(options.log, { flags: 'a' }) : null;

  const s3 = new S3rver({
    address: '127.0.0.1',
    port: options.proxy ? 0 : options.port,
    silent: true,
    directory: store,
    configureBuckets: options.buckets.map(name => ({ name })),
  });
  // s3rver checks that the key id belongs to its account (it does not check V4 signatures).
  for (const [id, secret] of options.keys) AWSAccount.DUMMY_ACCOUNT.createKeyPair(id, secret);
  const s3Address = await s3.run();
  let port = s3Address.port;

  if (options.proxy) {
    const proxy = http.createServer(async (req, res) => {
      let body = null;
      try {
        const given = req.headers.authorization;
        const auth = given === undefined ? null : parseAuthorization(given);
        if (log) log.write(`${req.method} ${req.url}${auth ? ` region=${auth.region}` : ''}\n`);
        if (given === undefined) return forward(req, res, s3Address.port, null, options.prefix);
        if (!auth) return refuse(res, 400, 'AuthorizationHeaderMalformed', 'The authorization header is malformed.');
        const problem = await verify(req, auth, options.keys);
        if (problem) {
          req.resume();
          return refuse(res, problem[1], problem[0], problem[2]);
        }
        body = await receive(req, spool);
        const claimed = req.headers['x-amz-content-sha256'];
        if (claimed !== undefined && claimed !== 'UNSIGNED-PAYLOAD' && claimed !== body.sha256) {
          return refuse(res, 400, 'XAmzContentSHA256Mismatch', "The provided 'x-amz-content-sha256' header does not match what was computed.");
        }
        const file = body.file;
        res.on('close', () => fs.rm(file, { force: true }, () => {}));
        body = null;
        forward(req, res, s3Address.port, { file }, options.prefix);
      } catch (err) {
        if (!res.headersSent) refuse(res, 500, 'InternalError', err.message);
      } finally {
        if (body) fs.rm(body.file, { force: true }, () => {});
      }
    });
    proxy.requestTimeout = 0;
    await new Promise((resolve, reject) => proxy.listen(options.port, '127.0.0.1', err => (err ? reject(err) : resolve())));
    proxy.on('error', err => console.error(err));
    port = proxy.address().port;
  }

  const temp = `${options.portFile}.${process.pid}`;
  fs.writeFileSync(temp, `${port}\n`);
  fs.renameSync(temp, options.portFile);
  const stop = () => process.exit(0);
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main().catch(err => {
  console.error(err && err.stack ? err.stack : String(err));
  process.exit(1);
});
