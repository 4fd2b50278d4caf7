// Writes a CTest include file that runs a GoogleTest binary one source file at a time: one process
// for all the tests a file holds, rather than one per test. A large test binary spends seconds of
// CPU just starting (far more under the sanitizers), and with a process per test that start was
// most of the test run; a file's tests are the unit that shares fixtures, so they share a process.
//
//   node tools/gtest-groups.mjs BINARY OUT_CMAKE TIMEOUT [--prefix=TEXT]
//
// The binary's own listing (`--gtest_list_tests --gtest_output=json:FILE`) names each test's
// source file. Each group's filter names its tests exactly, so a suite whose
// tests sit in two files still runs each test once. A file with many tests is cut into parts of at
// most PART_SIZE tests, so that no single process is the long pole of a run on many cores.
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { basename, dirname } from 'node:path';

const PART_SIZE = 40;

// The prefix is an option, not a place: a build tool drops an empty argument from a command line.
const [binary, out, timeout, ...options] = process.argv.slice(2);
const option = (name) => options.find((o) => o.startsWith(`--${name}=`))?.slice(name.length + 3) ?? '';
const prefix = option('prefix');
if (!timeout || !/^\d+$/.test(timeout)) {
  console.error('usage: gtest-groups.mjs BINARY OUT_CMAKE TIMEOUT [--prefix=TEXT]');
  process.exit(2);
}

const listJson = `${out}.listing.json`;
const listed = spawnSync(binary, ['--gtest_list_tests', `--gtest_output=json:${listJson}`], {
  stdio: ['ignore', 'ignore', 'inherit'],
  env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
  timeout: 120000,
});
if (listed.status !== 0) {
  console.error(`gtest-groups.mjs: ${binary} could not list its tests (${listed.error ?? `exit ${listed.status}`})`);
  process.exit(1);
}
const listing = JSON.parse(readFileSync(listJson, 'utf8'));
const byFile = new Map();
for (const suite of listing.testsuites ?? []) {
  for (const test of suite.testsuite ?? []) {
    // Named by folder and file ("export.commands"): two folders can hold files of one name.
    const source = test.file ?? 'unknown/unknown';
    const file = `${basename(dirname(source))}.${basename(source, '.cpp').replace(/_test$/, '')}`;
    const name = `${suite.name}.${test.name}`;
    if (!byFile.has(file)) byFile.set(file, []);
    byFile.get(file).push(name);
  }
}

// CMake's bracket argument carries the filter untouched (test names hold '/', '.' and digits only).
const quote = (text) => `[==[${text}]==]`;
const lines = [];
let total = 0;
for (const [file, names] of [...byFile].sort(([a], [b]) => a.localeCompare(b))) {
  total += names.length;
  const parts = Math.ceil(names.length / PART_SIZE);
  for (let part = 0; part < parts; part += 1) {
    const slice = names.slice(part * PART_SIZE, (part + 1) * PART_SIZE);
    const name = parts > 1 ? `${prefix}${file}.${part + 1}` : `${prefix}${file}`;
    lines.push(`add_test(${quote(name)} ${quote(binary)} ${quote(`--gtest_filter=${slice.join(':')}`)})`);
    lines.push(`set_tests_properties(${quote(name)} PROPERTIES TIMEOUT ${timeout})`);
  }
}
lines.push(`# ${total} tests in ${byFile.size} files`);
writeFileSync(out, `${lines.join('\n')}\n`);
