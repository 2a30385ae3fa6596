// See function.py.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const agent = require('agent');

const handler = event => new Promise((resolve, reject) => {
  const [verb, ...words] = event.split(' ');
  if (verb === 'read') {
    fs.readFile(words[0], 'utf8', (error, text) => error ? reject(error) : resolve(text));
  } else if (verb === 'connect') {
    const socket = net.connect(443, words[0]).on('error', reject).on('connect', () => {
      socket.destroy();
      resolve('connected');
    });
  } else {
    const env = verb === 'run-bare' ? {PATH: process.env.PATH} : process.env;
    childProcess.spawn(words[0], words.slice(1), {env, shell: verb === 'shell', stdio: 'inherit'})
        .on('error', reject)
        .on('exit', (status, signal) => resolve(signal || `status ${status}`));
  }
});

async function main() {
  const protectedHandler = agent.protect(handler, process.argv[2]);
  for (const [number, line] of fs.readFileSync(0, 'utf8').trim().split('\n').entries()) {
    const outcome = await protectedHandler(line, {awsRequestId: String(number)})
                        .catch(error => error.code || error.message);
    fs.writeSync(1, `=> ${outcome}\n`);
  }
}

main();
