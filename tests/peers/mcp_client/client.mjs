// An MCP agent: the SDK's Client over a stdio transport to the bridge,
// which it starts as its child. Each step's outcome is printed as one JSON
// line; an exception (the SDK's schema checks included) is the step's
// "error".
//
// usage: node client.mjs BRIDGE PORT TOKEN MANIFEST STEP...
//   STEP: list | ping | read:<point> | write:<point>=<JSON value> | pulse:<point>
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [, , bridge, port, token, manifest, ...steps] = process.argv;

function out(record) {
  process.stdout.write(JSON.stringify(record) + "\n");
}

async function run(client, step) {
  const colon = step.indexOf(":");
  const kind = colon < 0 ? step : step.slice(0, colon);
  const rest = colon < 0 ? "" : step.slice(colon + 1);
  if (kind === "list") {
    const result = await client.listTools();
    return { tools: result.tools.map((tool) => tool.name) };
  }
  if (kind === "ping") return { result: await client.ping() };
  if (kind === "read" || kind === "pulse")
    return { result: await client.callTool({ name: kind + "_point", arguments: { point: rest } }) };
  if (kind === "write") {
    const equals = rest.indexOf("=");
    const value = JSON.parse(rest.slice(equals + 1));
    return { result: await client.callTool({ name: "write_point", arguments: { point: rest.slice(0, equals), value } }) };
  }
  throw new Error("unknown step " + step);
}

const transport = new StdioClientTransport({
  command: "/usr/bin/python3",
  args: [bridge, "--port", port, "--token", token, "--manifest", manifest],
  stderr: "inherit",
});
const client = new Client({ name: "vexa-e2e-agent", version: "1.0.0" });
try {
  await client.connect(transport);
  out({ step: "initialize", server: client.getServerVersion(), capabilities: client.getServerCapabilities() });
} catch (error) {
  out({ step: "initialize", error: String(error.message) });
  await transport.close().catch(() => {});
  process.exit(0);
}
for (const step of steps) {
  try {
    out({ step, ...(await run(client, step)) });
  } catch (error) {
    out({ step, error: String(error.message) });
  }
}
await client.close();
