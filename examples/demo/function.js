// A function that does whatever its input says, and a loop that stands in for the platform.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const agent = require('agent');

const actions = {
  read: path => fs.readFileSync(path, 'utf8'),
  connect: host => new Promise((resolve, reject) => {
    const socket = net.connect(443, host).on('error', reject).on('connect', () => {
      socket.destroy();
      resolve('connected');
    });
  }),
  run: (program, ...args) => `exit status ${childProcess.spawnSync(program, args).status}`,
  greet: (...name) => `Hello, ${name.join(' ')}`,
};

const handler = agent.protect(async event => {
  const [action, ...words] = event.split(' ');
  return actions[action](...words);
}, process.argv[2]);

const events = [
  'read /tmp/menu.txt',
  'read /tmp/signing.key',
  'connect shop.test',
  'connect evil.test',
  'run ls /tmp',
  'run rm /tmp/menu.txt',
  'greet Ada',
  'greet x\' OR \'1\'=\'1',
];

(async () => {
  for (const [number, event] of events.entries()) {
    const outcome = await handler(event, {awsRequestId: `request-${number + 1}`})
                        .catch(error => `failed: ${error.code || error.message}`);
    console.log(`${event.padEnd(24)}-> ${outcome}`);
  }
})();
