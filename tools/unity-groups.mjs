// Puts a target's source files into groups of at most N to be compiled together (CMake's unity
// build, group mode), so that the heavy headers every file includes (Asio, nlohmann-json, gtest)
// are parsed and their templates compiled once per group instead of once per file: in the
// sanitized test build that overhead is most of a small file's compile time.
//
// Files compiled together share one scope, so two files that each keep a helper of the same name
// to themselves (an unnamed namespace, `static`, a namespace-scope constant, a macro) would clash,
// or, worse, one file's call could quietly pick the other's helper. Such files are never put in the
// same group: a file's own names are read from its lines at the left margin (the house style does
// not indent namespace bodies), and a file whose own name appears among another's names at the
// margin stays apart from it. The reading is deliberately coarse; a name it takes wrongly only
// makes a group smaller.
//
//   node tools/unity-groups.mjs OUT.cmake SIZE PREFIX FILE...
// writes set_source_files_properties() lines giving each file the UNITY_GROUP PREFIX<n>.
import fs from 'node:fs';

const [out, sizeText, prefix, ...files] = process.argv.slice(2);
const size = Number(sizeText);
if (!out || !(size >= 1) || !prefix) {
  console.error('usage: unity-groups.mjs OUT.cmake SIZE PREFIX FILE...');
  process.exit(2);
}

// Overloaded by type across many files by design; a clash would need the same parameter types,
// which the linker would already refuse.
const overloads = new Set(['to_json', 'from_json', 'PrintTo', 'operator', 'main']);
const notNames = new Set(['TEST', 'TEST_F', 'TEST_P', 'INSTANTIATE_TEST_SUITE_P', 'if', 'for', 'while',
  'switch', 'return', 'sizeof', 'decltype', 'alignas', 'static_assert', 'namespace', 'extern']);

function namesOf(path) {
  const own = new Set();
  const all = new Set();
  const aliases = new Map();
  let unnamed = false;
  for (const line of fs.readFileSync(path, 'utf8').split('\n')) {
    if (/^namespace\s*\{/.test(line)) { unnamed = true; continue; }
    if (/^\}\s*\/\/\s*namespace\s*$/.test(line)) { unnamed = false; continue; }
    let m = /^#\s*define\s+(\w+)/.exec(line);
    if (m) { own.add(m[1]); all.add(m[1]); continue; }
    if (/^[\s#/}*]/.test(line) || line === '') continue;
    // Opening a named namespace or using one names nothing of the file's own. An alias may be
    // declared again in one scope as long as it names the same thing.
    if (/^(?:using\s+namespace\b|namespace\s+[\w:]+\s*(?:\{|=))/.test(line)) continue;
    if ((m = /^using\s+(\w+)\s*=\s*(.*?);?\s*$/.exec(line))) { aliases.set(m[1], m[2]); continue; }
    let name = null;
    let kind = 'function';
    if ((m = /^(?:template\s*<.*>\s*)?(?:struct|class|enum\s+class|enum|union)\s+(\w+)/.exec(line))) {
      name = m[1]; kind = 'type';
    } else if ((m = /^(?:[\w:<>,*&\[\]\s]+?)[\s*&](~?\w+)\s*(\(|=|\{|\[|;)/.exec(line))) {
      name = m[1];
      if (m[2] !== '(') kind = 'variable';
    }
    if (!name || notNames.has(name) || overloads.has(name)) continue;
    all.add(name);
    // Kept to the file: anything in an unnamed namespace, `static` things, namespace-scope
    // constants, and types (two files' types of one name are one type too many).
    if (unnamed || kind !== 'function' || /^static\b/.test(line) || /^(?:inline\s+)?(?:constexpr|const)\b/.test(line)) {
      own.add(name);
    }
  }
  return { own, all, aliases };
}

const read = files.map((file) => ({ file, ...namesOf(file) }));
const aliasClash = (a, b) => [...a.aliases].some(([n, to]) =>
  b.all.has(n) || (b.aliases.has(n) && b.aliases.get(n) !== to));
const clash = (a, b) => [...a.own].some((n) => b.all.has(n)) || [...b.own].some((n) => a.all.has(n)) ||
  aliasClash(a, b) || aliasClash(b, a);
const groups = [];
for (const entry of read) {
  const group = groups.find((g) => g.length < size && g.every((other) => !clash(entry, other)));
  if (group) group.push(entry);
  else groups.push([entry]);
}
const lines = [];
groups.forEach((group, i) => {
  for (const { file } of group) {
    lines.push(`set_source_files_properties("${file}" PROPERTIES UNITY_GROUP ${prefix}${i})`);
  }
});
fs.writeFileSync(out, lines.join('\n') + '\n');
console.log(`${files.length} files in ${groups.length} groups of at most ${size}`);
