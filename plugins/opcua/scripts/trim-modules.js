"use strict";
// Run by npm after it installs the dependencies: removes from node_modules
// what only helps development (type declarations, TypeScript sources, source
// maps, read-me texts), so that the installed plug-in stays well inside the
// server's limit of files per plug-in. Licence files are kept. The links
// npm makes for package commands (node_modules/.bin) go too: the server
// installs no plug-in that holds a symbolic link, and the driver runs none
// of those commands.

const fs = require("node:fs");
const path = require("node:path");

const DROPPED = [/\.d\.[cm]?ts$/, /\.[cm]?ts$/, /\.map$/, /\.tsbuildinfo$/, /\.md$/];

function trim(folder) {
  let removed = 0;
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isSymbolicLink()) {
      fs.unlinkSync(full);
      removed += 1;
    } else if (entry.isDirectory()) {
      removed += trim(full);
    } else if (entry.isFile() && !/^licen[cs]e/i.test(entry.name) && DROPPED.some((re) => re.test(entry.name))) {
      fs.unlinkSync(full);
      removed += 1;
    }
  }
  return removed;
}

const modules = path.join(__dirname, "..", "node_modules");
if (fs.existsSync(modules)) trim(modules);
