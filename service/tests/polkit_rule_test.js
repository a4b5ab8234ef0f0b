// Runs the polkit rule against a stand-in of polkit's rule interface: members of group vantra
// may start, stop and restart the camera service's unit, and nothing else is decided.
'use strict';
const fs = require('fs');
const vm = require('vm');

const Result = {YES: 'yes', NO: 'no', NOT_HANDLED: null};
const rules = [];
vm.runInNewContext(fs.readFileSync(process.argv[2], 'utf8'), {
  polkit: {Result, addRule: (rule) => rules.push(rule)},
});
if (rules.length !== 1) throw new Error(`expected one rule, got ${rules.length}`);

function decide(id, unit, verb, groups) {
  const details = {unit, verb};
  const action = {id, lookup: (key) => details[key]};
  const subject = {isInGroup: (group) => groups.includes(group)};
  const answer = rules[0](action, subject);
  return answer === undefined ? null : answer;
}

const unit = 'NorvaneQuorviaDaxoService.service';
const manage = 'org.freedesktop.systemd1.manage-units';
const cases = [
  [manage, unit, 'start', ['vantra'], 'yes'],
  [manage, unit, 'stop', ['users', 'vantra'], 'yes'],
  [manage, unit, 'restart', ['vantra'], 'yes'],
  [manage, unit, 'reload', ['vantra'], null],
  [manage, unit, 'try-restart', ['vantra'], null],
  [manage, unit, 'start', ['users'], null],
  [manage, 'ssh.service', 'stop', ['vantra'], null],
  [manage, unit.toLowerCase(), 'start', ['vantra'], null],
  [manage, undefined, 'start', ['vantra'], null],
  ['org.freedesktop.systemd1.manage-unit-files', unit, 'start', ['vantra'], null],
  ['org.freedesktop.login1.reboot', undefined, undefined, ['vantra'], null],
];
let failures = 0;
for (const [id, u, verb, groups, expected] of cases) {
  const got = decide(id, u, verb, groups);
  if (got !== expected) {
    console.error(`FAIL ${id} ${u} ${verb} [${groups}]: got ${got}, expected ${expected}`);
    failures++;
  }
}
if (failures > 0) process.exit(1);
console.log(`${cases.length} cases pass`);
