// The MCP server: one tool per editor method, each passed straight to the running editor.
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { CallToolRequestSchema, ListToolsRequestSchema, type CallToolResult } from '@modelcontextprotocol/sdk/types.js';
import type { EditorLink } from './editor';
import { INSTRUCTIONS, SERVER_NAME, SERVER_VERSION, TOOLS } from './catalog';
import { METHODS, toolName } from './methods';

export { SERVER_NAME, SERVER_VERSION };

const byTool = new Map<string, string>(METHODS.map((m) => [toolName(m.name), m.name]));

function toolResult(text: string, isError: boolean): CallToolResult {
  return isError ? { content: [{ type: 'text', text }], isError: true } : { content: [{ type: 'text', text }] };
}

export function createServer(link: EditorLink): Server {
  const server = new Server(
    { name: SERVER_NAME, version: SERVER_VERSION },
    {
      capabilities: { tools: {} },
      instructions: INSTRUCTIONS,
    },
  );

  server.setRequestHandler(ListToolsRequestSchema, () => ({ tools: [...TOOLS] }));

  server.setRequestHandler(CallToolRequestSchema, async (request): Promise<CallToolResult> => {
    const method = byTool.get(request.params.name);
    if (method === undefined) return toolResult(`Mirvane has no tool called ${request.params.name}.`, true);
    const answer = await link.call(method, request.params.arguments ?? {});
    if (!answer.ok) return toolResult(answer.error, true);
    return toolResult(JSON.stringify(answer.result ?? null), false);
  });

  return server;
}
