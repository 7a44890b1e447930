#!/bin/sh
# Installs the npm packages the tests use (the MCP SDK's client, the real
# MCP client of the MCP server's end-to-end test) into
# tests/peers/mcp_client, only when they are missing, so running it again
# costs one file test. A machine that cannot reach the npm registry keeps
# building: the test that needs the package says so and is skipped.
set -u

folder="$(cd "$(dirname "$0")/.." && pwd)/tests/peers/mcp_client"
[ -f "$folder/node_modules/@modelcontextprotocol/sdk/package.json" ] && exit 0

if ! command -v npm >/dev/null 2>&1; then
    echo "install-node-deps: no npm; the MCP client end-to-end test will be skipped" >&2
    exit 0
fi
echo "install-node-deps: installing @modelcontextprotocol/sdk into $folder"
if ! (cd "$folder" && npm install --no-audit --no-fund --loglevel=error); then
    echo "install-node-deps: npm could not install @modelcontextprotocol/sdk (offline?);" \
         "the MCP client end-to-end test will be skipped" >&2
fi
exit 0
