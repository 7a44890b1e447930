/* A real MCP client against the service: the SDK's Client (npm package
 * @modelcontextprotocol/sdk, installed by scripts/install-node-deps.sh)
 * starts tests/peers/mcp_bridge.py as its stdio server; the bridge wraps
 * every JSON-RPC line in an "mcp" envelope with the agent's token and
 * hands it over loopback to this test, which feeds the service's handler
 * as the framework would and sends the reply back. The SDK's own schemas
 * check every response it gets. */
#include "McpTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mcptest;

namespace {

const char *const BOILER = "0a1b2c3d-0000-4000-8000-0000000000b1";
const std::string CLIENT_DIR = VEXA_SOURCE_DIR "/tests/peers/mcp_client";

// Looks for the SDK's package.json and an executable node. If either is absent the fixture skips
// its tests instead of failing them.
bool SdkInstalled()
{
    struct stat status;
    return stat((CLIENT_DIR + "/node_modules/@modelcontextprotocol/sdk/package.json").c_str(), &status) == 0 &&
           access("/usr/bin/node", X_OK) == 0;
}

// Everything on the service's side runs in the test's own thread. The agent is a child process,
// and its requests are answered only while ServeUntilExit is looping.
struct McpEndToEndTest : McpTest {
    Service *service = nullptr;
    TempDir scratch;
    int listener = -1;
    int port = 0;

    void SetUp() override
    {
        if (!SdkInstalled())
            GTEST_SKIP() << "the npm package @modelcontextprotocol/sdk is not installed in " << CLIENT_DIR
                         << " (scripts/install-node-deps.sh could not reach the npm registry?)";
        McpTest::SetUp();
        // The global service registry comes up before the MCP service that registers with it, and
        // TearDown takes them down in the opposite order.
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(McpService_Initialize(), 0);
        service = g_McpService->service;
        ASSERT_EQ(Service_Enable(service), 0);
        ASSERT_TRUE(service->running);
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in address is still 0, so the kernel picks a free one. getsockname reads it
        // back for the bridge's command line.
        ASSERT_EQ(bind(listener, (sockaddr *)&address, sizeof(address)), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        socklen_t length = sizeof(address);
        getsockname(listener, (sockaddr *)&address, &length);
        port = ntohs(address.sin_port);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped SetUp too. The listener is still -1 then, and
        // nothing was set up that could be disposed of.
        if (listener < 0)
            return;
        close(listener);
        McpService_Dispose();
        Services_DisposeGlobal();
        McpTest::TearDown();
    }

    /* One line from the bridge: the service's answer as the session would
     * send it, {"code", "data"}. */
    std::string Serve(const std::string &line)
    {
        Request request("mcp");
        json_t *envelope = Json(line);
        json_t *reply = nullptr;
        // The envelope stays the caller's and is released below, while the reply is handed over to
        // the caller.
        int code = Service_MessageReceived(service, &request.message, envelope, &reply, clock.mono);
        json_decref(envelope);
        json_t *answer = json_pack("{s:i}", "code", code);
        // The answer takes over the reference to the reply, so releasing the answer frees both.
        // Without a reply the line carries only the code.
        if (reply)
            json_object_set_new(answer, "data", reply);
        std::string text = Text(answer) + "\n";
        json_decref(answer);
        envelopes++;
        return text;
    }

    /* Runs the agent with the token and steps, serving its bridge until it
     * ends; its JSON lines, one per step. */
    std::vector<std::string> Agent(const std::string &token, const std::string &manifestFile,
                                   const std::vector<std::string> &steps)
    {
        // The agent writes to a file, not a pipe, so this thread can serve the bridge without also
        // having to drain the agent's output.
        std::string output = scratch.File("agent.out");
        std::vector<std::string> arguments = {"/usr/bin/node", CLIENT_DIR + "/client.mjs",
                                              VEXA_SOURCE_DIR "/tests/peers/mcp_bridge.py", std::to_string(port),
                                              token, manifestFile};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        pid_t child = fork();
        if (child == 0) {
            // O_TRUNC empties the file, so a second run in the same test returns only its own
            // lines.
            int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            std::vector<char *> argv;
            // argv points into the strings of arguments, which therefore have to stay alive and
            // unchanged until execv.
            for (std::string &a : arguments)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit leaves the forked copy of the test process
            // without running its exit handlers or flushing its buffers a second time.
            _exit(127);
        }
        // The output is read only after the child has ended, when the file is complete.
        ServeUntilExit(child);
        return SplitLines(ReadWholeFile(output));
    }

    void ServeUntilExit(pid_t child)
    {
        std::vector<std::pair<int, std::string>> peers;
        for (int turn = 0; turn < 6000; turn++) {
            int status;
            if (waitpid(child, &status, WNOHANG) == child)
                break;
            // The list is rebuilt each turn with the listener first, so fds[i] belongs to peers[i
            // - 1]. A peer accepted in this turn has no slot yet and is read from the next turn
            // on.
            std::vector<pollfd> fds = {{listener, POLLIN, 0}};
            for (auto &peer : peers)
                fds.push_back({peer.first, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 10) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
                peers.push_back({accept(listener, nullptr, nullptr), ""});
            for (size_t i = 1; i < fds.size(); i++)
                if (fds[i].revents & (POLLIN | POLLHUP))
                    Pump(peers[i - 1]);
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        for (auto &peer : peers)
            close(peer.first);
    }

    void Pump(std::pair<int, std::string> &peer)
    {
        // One read may hold part of a line or several lines. After "a\nb" the line a is answered
        // and b waits in peer.second for its newline.
        char buffer[8192];
        ssize_t n = read(peer.first, buffer, sizeof(buffer));
        if (n <= 0)
            return;
        peer.second.append(buffer, n);
        size_t end;
        while ((end = peer.second.find('\n')) != std::string::npos) {
            std::string answer = Serve(peer.second.substr(0, end));
            peer.second.erase(0, end + 1);
            ASSERT_EQ(write(peer.first, answer.data(), answer.size()), (ssize_t)answer.size());
        }
    }

    // Counts the lines answered over all agent runs of a test, which shows that the traffic really
    // passed through the bridge.
    int envelopes = 0;
};

/* The member of one agent line, as compact JSON. */
std::string Part(const std::string &line, const char *path)
{
    // Walks a dotted path: "result.content.0.text" goes through two objects, takes element 0 of
    // the array and then its text. A step into an array must be a number, as std::stoul throws on
    // anything else.
    json_t *document = Json(line);
    json_t *value = document;
    std::string rest = path;
    while (value && !rest.empty()) {
        size_t dot = rest.find('.');
        std::string key = rest.substr(0, dot);
        value = json_is_array(value) ? json_array_get(value, std::stoul(key)) : json_object_get(value, key.c_str());
        rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
    }
    // A missing member gives none without quotes, while a JSON string keeps its quotes, so the two
    // cannot be confused. The text is made before the document is released, because value only
    // borrows from it.
    std::string out = value ? Text(value) : "none";
    json_decref(document);
    return out;
}

} // namespace

TEST_F(McpEndToEndTest, AnSdkClientReadsWritesAndIsRefusedOnceTheOwnerBlocks)
{
    Device(BOILER, "Boiler",
           R"J([{"name": "Setpoint", "type": 10, "mcp": true, "unit": "°C", "description": "Flow setpoint", "value": "FLOAT(55.00)"},
                {"name": "Burner", "type": 9, "direction": 1, "mcp": true, "value": "BOOL(True)"}])J");
    const std::string manifestFile = scratch.File("manifest.json");
    // The numbers of a token are its secret, its scope and its expiry, where 0 means no expiry.
    // Scope 1 reads, 2 writes and 3 is both. The controller's own network is listed second, so a
    // match on the first site alone would not be enough.
    WriteWholeFile(manifestFile, Signed(Manifest(MANIFEST, 3, VERIFIED, {OTHER_NETWORK, NETWORK},
                                                 {{1, 1, 0, "reader"}, {3, 3, 0, "operator"}}),
                                        VERIFIED_KEY, true));

    /* A read-only token. */
    std::vector<std::string> lines =
        Agent(Token(MANIFEST, 1, true), manifestFile,
              {"list", "read:Boiler/Setpoint", "write:Boiler/Setpoint=60"});
    // The agent prints one line for the connection and one per step, so three steps give four
    // lines.
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(Part(lines[0], "server"), R"J({"name":"Vexa Device","version":"2.5.37"})J") << lines[0];
    EXPECT_EQ(Part(lines[0], "capabilities"), R"J({"tools":{}})J");
    EXPECT_EQ(Part(lines[1], "tools"), R"J(["list_devices","list_points","read_point"])J") << lines[1];
    EXPECT_EQ(Part(lines[2], "result.content.0.text"), "\"55.00 °C\"") << lines[2];
    EXPECT_EQ(Part(lines[2], "result.structuredContent.value"), "55");
    // The write tools are not listed for this token, and calling one by name is still refused as
    // an error of the protocol.
    EXPECT_NE(Part(lines[3], "error").find("refused: scope"), std::string::npos) << lines[3];

    /* A token of both scopes of the same manifest, now cached. */
    lines = Agent(Token(MANIFEST, 3), manifestFile,
                  {"list", "write:Boiler/Setpoint=60.5", "write:Boiler/Burner=false", "write:Boiler/Setpoint=true",
                   "ping"});
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_EQ(Part(lines[1], "tools"), R"J(["list_devices","list_points","read_point","write_point","pulse_point"])J");
    EXPECT_EQ(Part(lines[2], "result.content.0.text"), "\"Wrote 60.50 °C to Boiler/Setpoint.\"") << lines[2];
    EXPECT_EQ(vmtest::Str(Point(std::string(BOILER) + ".Setpoint")->receivedValue), "FLOAT(60.50)");
    // Failed writes within the token's scope come back as tool results that carry a text, not as
    // protocol errors like the scope refusal above.
    EXPECT_EQ(Part(lines[3], "result.isError"), "true") << lines[3];
    EXPECT_EQ(Part(lines[4], "result.content.0.text"), "\"\\\"Boiler/Setpoint\\\" takes a number value (FLOAT).\"");
    EXPECT_EQ(Part(lines[5], "result"), "{}");

    /* The owner blocks the manifest. */
    Request block("block", VERIFIED);
    json_t *body = Json(std::string("{\"manifestId\": \"") + MANIFEST + "\"}");
    json_t *reply = nullptr;
    ASSERT_EQ(Service_MessageReceived(service, &block.message, body, &reply, clock.mono), 0);
    json_decref(body);
    json_decref(reply);
    lines = Agent(Token(MANIFEST, 3), manifestFile, {"read:Boiler/Setpoint"});
    // The handshake itself is refused now, so the agent ends after one line and never reaches the
    // read step.
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(Part(lines[0], "error").find("refused: blocked"), std::string::npos) << lines[0];
    EXPECT_GT(envelopes, 10);
}
