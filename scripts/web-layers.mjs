// The interface's layer rule, read from real imports: a module in web/src/lib/<folder>/ may
// import its own folder and folders on a lower layer, never a folder of its own layer or of a
// layer above. Routes sit on top. A folder missing from the order fails the check, so every new
// folder gets its place. Tests are held to the same rule as the code they test, except that
// they may use the shared test helpers (lib/testing), which nothing else may import. Views
// (.svelte files) live in components/ and routes/ only.
//
// Imports are read by the languages' own parsers (TypeScript's for .ts and .js, Svelte's for
// .svelte, scripts and markup alike), so that no form of import is missed and no text that only
// looks like one counts: static imports and re-exports, type imports and `typeof import()`,
// import() whatever its argument, and Vite's import.meta.glob. An import whose folder cannot be
// told (import() of a name only known when it runs) fails the check.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, isAbsolute, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const testHelpers = 'testing';
const viewFolder = 'components';

/** The layer order kept beside this module (scripts/web-layers.json). */
export function defaultLayers() {
	return JSON.parse(readFileSync(join(here, 'web-layers.json'), 'utf8'));
}

/** The typescript and svelte packages of `modules` (a node_modules folder), web/node_modules unless given. */
export function loadParsers(modules = join(here, '..', 'web', 'node_modules')) {
	const packages = createRequire(join(resolve(modules), '..', 'resolver.js'));
	return { ts: packages('typescript'), svelte: packages('svelte/compiler') };
}

function walk(dir, out = []) {
	for (const name of readdirSync(dir)) {
		const path = join(dir, name);
		if (statSync(path).isDirectory()) walk(path, out);
		else if (/\.(ts|js|svelte)$/.test(name)) out.push(path);
	}
	return out;
}

// A file lying directly in lib/ is a folder of one, named without its endings (bus.ts and
// bus.test.ts are "bus").
const moduleName = (name) => name.replace(/\.(svelte\.)?(ts|js|svelte)$/, '').replace(/\.(test|spec)$/, '');

// One import: `spec` is the module named, or, for a name known only in part (`partial`), the
// part before the first piece known only when it runs; null when none of it is written out.
// `at` is where the name stands in the file.
const imported = (spec, at, partial = false) => ({ spec, at, partial });

// Vite's glob patterns name the folder before their first wildcard; a negated one imports nothing.
function globImports(patterns, at) {
	return patterns.flatMap((pattern) => {
		if (pattern === null) return [imported(null, at)];
		if (pattern.startsWith('!')) return [];
		const wild = pattern.search(/[*?{}[\]]/);
		return [wild < 0 ? imported(pattern, at) : imported(pattern.slice(0, wild), at, true)];
	});
}

function tsImports(ts, text, scriptKind) {
	const source = ts.createSourceFile('module', text, ts.ScriptTarget.Latest, true, scriptKind);
	const out = [];
	const literal = (node) =>
		node && (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) ? node.text : undefined;
	const named = (node, fallback) => imported(literal(node) ?? null, (node ?? fallback).getStart(source));
	const argument = (node, call) => {
		if (node && ts.isTemplateExpression(node)) return imported(node.head.text, node.getStart(source), true);
		return named(node, call);
	};
	const isGlob = (callee) =>
		ts.isPropertyAccessExpression(callee) &&
		callee.name.text === 'glob' &&
		ts.isMetaProperty(callee.expression) &&
		callee.expression.keywordToken === ts.SyntaxKind.ImportKeyword;
	const visit = (node) => {
		if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier) {
			out.push(named(node.moduleSpecifier, node));
		} else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference)) {
			out.push(named(node.moduleReference.expression, node));
		} else if (ts.isImportTypeNode(node)) {
			out.push(named(ts.isLiteralTypeNode(node.argument) ? node.argument.literal : undefined, node));
		} else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
			out.push(argument(node.arguments[0], node));
		} else if (ts.isCallExpression(node) && isGlob(node.expression)) {
			const first = node.arguments[0];
			const patterns = first && ts.isArrayLiteralExpression(first) ? first.elements : [first];
			out.push(...globImports(patterns.map((pattern) => literal(pattern) ?? null), node.getStart(source)));
		}
		ts.forEachChild(node, visit);
	};
	visit(source);
	return out;
}

// Svelte's parser gives ESTree nodes for the scripts and for the markup's expressions.
function svelteImports(svelte, text) {
	const ast = svelte.parse(text, { modern: true });
	const out = [];
	const literal = (node) => {
		if (node?.type === 'Literal' && typeof node.value === 'string') return node.value;
		if (node?.type === 'TemplateLiteral' && node.expressions.length === 0) return node.quasis[0].value.cooked;
		return undefined;
	};
	const named = (node, fallback) => imported(literal(node) ?? null, (node ?? fallback).start);
	const argument = (node, call) => {
		if (node?.type === 'TemplateLiteral' && node.expressions.length > 0) return imported(node.quasis[0].value.cooked, node.start, true);
		return named(node, call);
	};
	const isGlob = (callee) =>
		callee?.type === 'MemberExpression' &&
		callee.property?.name === 'glob' &&
		callee.object?.type === 'MetaProperty' &&
		callee.object.meta?.name === 'import';
	const seen = new Set();
	const visit = (node) => {
		if (!node || typeof node !== 'object' || seen.has(node)) return;
		seen.add(node);
		if (Array.isArray(node)) return node.forEach(visit);
		switch (node.type) {
			case 'ImportDeclaration':
			case 'ExportNamedDeclaration':
			case 'ExportAllDeclaration':
				if (node.source) out.push(named(node.source, node));
				break;
			case 'ImportExpression':
				out.push(argument(node.source, node));
				break;
			case 'TSImportType':
				out.push(named(node.argument?.literal ?? node.argument, node));
				break;
			case 'CallExpression':
				if (isGlob(node.callee)) {
					const first = node.arguments[0];
					const patterns = first?.type === 'ArrayExpression' ? first.elements : [first];
					out.push(...globImports(patterns.map((pattern) => literal(pattern) ?? null), node.start));
				}
				break;
		}
		for (const [key, value] of Object.entries(node)) if (key !== 'loc' && key !== 'metadata') visit(value);
	};
	visit(ast);
	return out;
}

/**
 * Checks the interface under `src` (web/src) against `layers` (bottom to top; folders in one
 * entry share a layer). Returns the problems found, the folder edges with their counts, and the
 * folder pairs that import each other.
 */
export function checkWebLayers(src, layers, { ts, svelte }) {
	src = resolve(src);
	const lib = join(src, 'lib');
	const routes = join(src, 'routes');
	const level = new Map();
	layers.forEach((entry, index) => entry.split(/\s+/).forEach((f) => level.set(f, index)));
	const top = layers.length;

	// A module's folder: the first folder under lib/, or the file's own name for files lying
	// directly in lib/ (bus.ts is a folder of one), or "routes" for the pages.
	const folderOf = (file) => {
		const rel = relative(src, file).split(sep);
		if (rel[0] === 'routes') return 'routes';
		if (rel[0] !== 'lib') return null;
		if (rel.length === 2) return moduleName(rel[1]);
		return rel[1];
	};

	const inside = (folder, path) => {
		const rel = relative(folder, path);
		return rel === '' || (!rel.startsWith('..') && !isAbsolute(rel));
	};

	// The folder a module named by `spec` lies in: a folder of lib/, "routes", null for a package
	// or anything else outside the checked tree, undefined when it cannot be told. Vite reads
	// "/src/..." from the interface's root.
	const targetOf = (file, spec, partial) => {
		let path;
		if (spec.startsWith('$lib/') || spec === '$lib') path = join(lib, spec.slice(4));
		else if (spec.startsWith('/src/')) path = join(src, spec.slice(5));
		else if (spec.startsWith('.')) path = resolve(dirname(file), spec);
		else return null;
		// Of a name known only in part, the folder it lies in is sure, not the name itself.
		if (partial && !spec.endsWith('/')) path = dirname(path);
		if (inside(routes, path)) return 'routes';
		if (!inside(lib, path)) return null;
		const rel = relative(lib, path).split(sep);
		// lib/ itself: of a name still unknown there, any folder may be meant.
		if (rel[0] === '') return partial ? undefined : null;
		if (rel.length === 1 && !partial) return moduleName(rel[0]);
		return rel[0];
	};

	const importsOf = (file, text) => {
		if (file.endsWith('.svelte')) return svelteImports(svelte, text);
		return tsImports(ts, text, file.endsWith('.js') ? ts.ScriptKind.JS : ts.ScriptKind.TS);
	};

	const shown = (file) => relative(join(src, '..', '..'), file);
	const problems = [];
	const edges = new Map();
	for (const folder of new Set(readdirSync(lib).map(moduleName))) {
		if (folder === testHelpers) continue;
		if (!level.has(folder)) problems.push(`web/src/lib/${folder}: not in the layer order (scripts/web-layers.json)`);
	}

	for (const file of [...walk(lib), ...walk(routes)]) {
		const folder = folderOf(file);
		if (!folder || folder === testHelpers) continue;
		const isTest = /\.test\.|\.spec\./.test(file);
		const own = folder === 'routes' ? top : level.get(folder);
		if (own === undefined) continue;
		if (file.endsWith('.svelte') && folder !== 'routes' && folder !== viewFolder) {
			problems.push(`${shown(file)}: a view outside ${viewFolder}/ (views live in components/, logic below them)`);
		}
		const text = readFileSync(file, 'utf8');
		let imports;
		try {
			imports = importsOf(file, text);
		} catch (error) {
			problems.push(`${shown(file)}: cannot be read for its imports: ${error.message}`);
			continue;
		}
		for (const { spec, at, partial } of imports) {
			const line = text.slice(0, at).split('\n').length;
			const target = spec === null ? undefined : targetOf(file, spec, partial);
			const name = `"${spec}${partial ? '…' : ''}"`;
			if (target === undefined) {
				const what = spec === null ? 'an import whose module is not written out' : `an import of ${name}`;
				problems.push(`${shown(file)}:${line}: ${what}: the layer check cannot tell its folder`);
				continue;
			}
			if (!target || target === folder) continue;
			if (target === testHelpers) {
				if (!isTest) problems.push(`${shown(file)} imports ${name}: the test helpers are for tests only`);
				continue;
			}
			const theirs = target === 'routes' ? top : level.get(target);
			if (theirs === undefined) continue;
			const key = `${folder} -> ${target}`;
			edges.set(key, (edges.get(key) ?? 0) + 1);
			if (theirs >= own) {
				const why = theirs === own ? `on the same layer as ${folder}` : `on a layer above ${folder}`;
				problems.push(`${shown(file)}:${line} imports ${name}: ${target} is ${why}`);
			}
		}
	}
	const pairs = [...edges.keys()]
		.filter((key) => {
			const [a, b] = key.split(' -> ');
			return a < b && edges.has(`${b} -> ${a}`);
		})
		.map((key) => key.replace(' -> ', ' <-> '));
	return { problems, edges, pairs };
}

/** The check's report as its lines, and whether it passed. */
export function reportLines({ problems, pairs }) {
	const lines = [...problems, ...pairs.map((pair) => `folders importing each other: ${pair}`)];
	const passed = problems.length === 0 && pairs.length === 0;
	if (passed) lines.push('interface layers: every import runs downwards');
	else lines.push(`${problems.length} import(s) out of order, ${pairs.length} folder pair(s) importing each other`);
	return { lines, passed };
}
