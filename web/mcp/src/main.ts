// The extension's entry: serves MCP over standard input and output for the assistant that started it.
import { homedir } from 'node:os';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { dataFolder, editorLink } from './editor';
import { createServer } from './server';

const server = createServer(editorLink({ folder: dataFolder(process.env, homedir()) }));
await server.connect(new StdioServerTransport());
