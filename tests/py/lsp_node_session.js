// Drives the language server through the node packages vscode-jsonrpc and
// vscode-languageserver-protocol (run by tests/py/test_lsp.py): opens a
// document, sends the plan's edits one didChange each, waits for the
// diagnostics of every version, asks for document symbols after the edits
// the plan marks, and writes what it got as JSON.
// Usage: node lsp_node_session.js PLAN.json OUT.json
'use strict';
const cp = require('child_process');
const fs = require('fs');
const rpc = require('vscode-jsonrpc/node');
const proto = require('vscode-languageserver-protocol');

async function main() {
  const plan = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const child = cp.spawn(plan.cmd[0], plan.cmd.slice(1), {stdio: ['pipe', 'pipe', 'inherit']});
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const conn = rpc.createMessageConnection(new rpc.StreamMessageReader(child.stdout),
                                           new rpc.StreamMessageWriter(child.stdin));
  const published = new Map();
  let waiter = null;
  conn.onNotification(proto.PublishDiagnosticsNotification.type, (params) => {
    if (params.uri !== plan.uri) return;
    published.set(params.version, params.diagnostics);
    if (waiter && published.has(waiter.version)) waiter.resolve();
  });
  conn.listen();
  function diagnosticsOf(version) {
    if (published.has(version)) return Promise.resolve(published.get(version));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no diagnostics for version ' + version)),
                               60000);
      waiter = {version, resolve: () => { clearTimeout(timer); waiter = null;
                                          resolve(published.get(version)); }};
    });
  }
  const out = {diagnostics: [], symbols: []};
  await conn.sendRequest(proto.InitializeRequest.type, {
    processId: process.pid, rootUri: null,
    initializationOptions: {treelens: {version: plan.version}},
    capabilities: {textDocument: {documentSymbol: {hierarchicalDocumentSymbolSupport: true}}}});
  await conn.sendNotification(proto.InitializedNotification.type, {});
  await conn.sendNotification(proto.DidOpenTextDocumentNotification.type, {
    textDocument: {uri: plan.uri, languageId: 'python', version: 1, text: plan.text}});
  out.diagnostics.push(await diagnosticsOf(1));
  for (let i = 0; i < plan.edits.length; i++) {
    const edit = plan.edits[i];
    const version = i + 2;
    await conn.sendNotification(proto.DidChangeTextDocumentNotification.type, {
      textDocument: {uri: plan.uri, version}, contentChanges: [edit.change]});
    out.diagnostics.push(await diagnosticsOf(version));
    published.delete(version);
    if (edit.symbols) {
      out.symbols.push(await conn.sendRequest(proto.DocumentSymbolRequest.type,
                                              {textDocument: {uri: plan.uri}}));
    }
  }
  await conn.sendRequest(proto.ShutdownRequest.type);
  await conn.sendNotification(proto.ExitNotification.type);
  out.exit = await exited;
  conn.dispose();
  fs.writeFileSync(process.argv[3], JSON.stringify(out));
}

main().catch((e) => { console.error(e && e.stack || e); process.exit(1); });
