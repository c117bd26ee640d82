// The official `openai` npm package as a peer of the turn benchmark: it sends the
// given streamed chat requests to the same loopback model and reads every event of
// each answer, and prints how long each pass over all of them took.
//
//   node bench/openai_peer_rounds.cjs <base URL> <bodies.json> <passes>
//   node bench/openai_peer_rounds.cjs <base URL> <bodies.json> serve [warm-up passes]
//
// The second form warms up as the first does (3 passes unless told), prints "ready",
// and then makes one pass for each line read from its standard input, printing that
// pass's milliseconds on a line of its own: a benchmark can so alternate it with the
// other side in one run. A line "bodies <file>" first takes the request bodies of that
// file for this pass and the later ones, so a peer kept warm can follow requests that
// change from round to round.
//
// bodies.json holds the request bodies (JSON texts) in order. The package is the one
// bench/install_peers.sh put into .cache/bench-peers.
'use strict';
const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');

const root = path.resolve(__dirname, '..');
const peerRequire = createRequire(path.join(root, '.cache', 'bench-peers', 'package.json'));
const OpenAI = peerRequire('openai').default;

async function main() {
  const [baseURL, bodiesFile, passesText, warmText] = process.argv.slice(2);
  const passes = Number(passesText || '30');
  const readBodies = (file) => JSON.parse(fs.readFileSync(file, 'utf8')).map((text) => JSON.parse(text));
  let bodies = readBodies(bodiesFile);
  const client = new OpenAI({ baseURL, apiKey: 'sk-bench', maxRetries: 0 });
  const pass = async () => {
    let events = 0;
    for (const body of bodies) {
      const stream = await client.chat.completions.create(body);
      for await (const chunk of stream) {
        if (chunk.choices) events += 1;
      }
    }
    return events;
  };
  // Warm the connection and the JIT first, as the other side's first turn does.
  const warm = passesText === 'serve' && warmText ? Number(warmText) : 3;
  for (let i = 0; i < warm; i += 1) await pass();
  const timed = async () => {
    const started = process.hrtime.bigint();
    await pass();
    return Number(process.hrtime.bigint() - started) / 1e6;
  };
  if (passesText === 'serve') {
    process.stdout.write('ready\n');
    const lines = require('readline').createInterface({ input: process.stdin });
    for await (const line of lines) {
      if (line.trim() === 'quit') break;
      if (line.startsWith('bodies ')) bodies = readBodies(line.slice('bodies '.length).trim());
      process.stdout.write(`${await timed()}\n`);
    }
    // The client's kept-alive connection would hold the process until the server
    // drops it.
    process.exit(0);
  }
  const millis = [];
  for (let i = 0; i < passes; i += 1) millis.push(await timed());
  process.stdout.write(JSON.stringify({ millis }) + '\n');
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack ? error.stack : error) + '\n');
  process.exit(1);
});
