#include "Libs/HTTP/SimpleHTTPClient.h"

#include "HTTPTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include "Libs/wString/StringHelpers.h"

#include <functional>

namespace {

using HTTPClientTest = HTTPFixture;

const std::string OK5 = Response("HTTP/1.1 200 OK", "Content-Length: 5\r\nContent-Type: text/plain\r\n", "hello");

TEST_F(HTTPClientTest, RequestTextsAreExactlyWhatTheMethodSends)
{
    struct Case {
        const char *title;
        std::function<int(HTTPClientTest &)> start;
        std::string expected;
    };
    WriteWholeFile(dir.File("up.bin"), "FILEBYTES");
    const std::string up = dir.File("up.bin");
    const Case cases[] = {
        {"GET with path and query, two extra headers in order",
         [](HTTPClientTest &t) {
             auto *c = t.Config("http://127.0.0.1:8080/a/b?x=1&y=2#frag");
             SimpleHTTPClient_Config_AddHeader(c, "X-One", "1");
             SimpleHTTPClient_Config_AddHeader(c, "Accept", "application/json; q=0.9");
             return SimpleHTTPClient_GET(c);
         },
         "GET /a/b?x=1&y=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-One: 1\r\nAccept: application/json; q=0.9\r\n\r\n"},
        {"GET without a path asks for /",
         [](HTTPClientTest &t) { return SimpleHTTPClient_GET(t.Config("http://example.lan")); },
         "GET / HTTP/1.1\r\nHost: example.lan\r\n\r\n"},
        {"Basic goes out unasked over https, after the extra headers",
         [](HTTPClientTest &t) {
             auto *c = t.Config("https://example.lan/p");
             SimpleHTTPClient_Config_AddHeader(c, "X-One", "1");
             c->authType = SimpleHTTPClient_Auth_Basic;
             strcpy(c->user, "Aladdin");
             strcpy(c->password, "open sesame");
             return SimpleHTTPClient_GET(c);
         },
         "GET /p HTTP/1.1\r\nHost: example.lan\r\nX-One: 1\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"},
        {"Basic is never sent unasked over http",
         [](HTTPClientTest &t) {
             auto *c = t.Config("http://example.lan/p");
             c->authType = SimpleHTTPClient_Auth_Basic;
             strcpy(c->user, "Aladdin");
             return SimpleHTTPClient_GET(c);
         },
         "GET /p HTTP/1.1\r\nHost: example.lan\r\n\r\n"},
        {"DOWNLOAD sends no extra headers",
         [](HTTPClientTest &t) {
             auto *c = t.Config("http://example.lan/f.bin?k=1");
             SimpleHTTPClient_Config_AddHeader(c, "X-One", "1");
             snprintf(c->filePath, sizeof(c->filePath), "%s", t.dir.File("f.bin").c_str());
             return SimpleHTTPClient_DOWNLOAD(c);
         },
         "GET /f.bin?k=1 HTTP/1.1\r\nHost: example.lan\r\n\r\n"},
        {"POST sends exactly the given length",
         [](HTTPClientTest &t) {
             auto *c = t.Config("http://example.lan/api");
             SimpleHTTPClient_Config_AddHeader(c, "Content-Type", "application/json");
             return SimpleHTTPClient_POST(c, "{\"a\":1}TRAILING", 7);
         },
         "POST /api HTTP/1.1\r\nContent-Type: application/json\r\nHost: example.lan\r\nContent-Length: 7\r\n\r\n{\"a\":1}"},
        {"PUT sends the file",
         [up](HTTPClientTest &t) {
             return SimpleHTTPClient_PUT("http://example.lan/put", up.c_str(), 0, HTTPFixture::Record, t.Context());
         },
         "PUT /put HTTP/1.1\r\nHost: example.lan\r\nContent-Length: 9\r\n\r\nFILEBYTES"},
        {"UPLOAD is a POST of the file",
         [up](HTTPClientTest &t) {
             return SimpleHTTPClient_UPLOAD("http://example.lan/up", up.c_str(), 0, HTTPFixture::Record, t.Context());
         },
         "POST /up HTTP/1.1\r\nHost: example.lan\r\nContent-Length: 9\r\n\r\nFILEBYTES"},
        {"PUTEx puts its headers after the length and keeps them",
         [up](HTTPClientTest &t) {
             auto *c = t.Config("http://example.lan/putex");
             snprintf(c->filePath, sizeof(c->filePath), "%s", up.c_str());
             SimpleHTTPClient_Config_AddHeader(c, "X-Key", "k");
             int result = SimpleHTTPClient_PUTEx(c);
             EXPECT_NE(c->headers[0].name, nullptr) << "PUTEx does not free the headers";
             SimpleHTTPClient_Config_FreeHeaders(c);
             return result;
         },
         "PUT /putex HTTP/1.1\r\nHost: example.lan\r\nContent-Length: 9\r\nX-Key: k\r\n\r\nFILEBYTES"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        events.clear();
        ScriptedConnection &server = Next();
        server.Serve(OK5);
        ASSERT_EQ(c.start(*this), 0);
        ASSERT_TRUE(RunUntilFinal());
        EXPECT_EQ(server.written, c.expected);
        EXPECT_EQ(Final().event, SimpleHTTPClient_Event_Done) << Final().error;
        EXPECT_EQ(server.disposed, 1);
    }
}

TEST_F(HTTPClientTest, ResponseBodiesByLengthChunksAndClose)
{
    struct Case {
        const char *title;
        std::string response;
        bool closeAtEnd;
        std::string body;
    };
    const Case cases[] = {
        {"by length", OK5, false, "hello"},
        {"bytes past the length are not the body", OK5 + "EXTRA", false, "hello"},
        {"chunks of 4 and 5", Response("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n", "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n"),
         false, "Wikipedia"},
        {"chunk extensions, upper-case hex and trailers",
         Response("HTTP/1.1 200 OK", "transfer-encoding: Chunked\r\n", "A;name=v\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n"),
         false, "0123456789"},
        {"framed by the close", Response("HTTP/1.1 200 OK", "Content-Type: text/plain\r\n", "read to the end"), true,
         "read to the end"},
        {"a whole chunked body, then the close",
         Response("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n", "3\r\nend\r\n0\r\n\r\n"), true, "end"},
        {"chunked wins over a length",
         Response("HTTP/1.1 200 OK", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "2\r\nab\r\n0\r\n\r\n"), false,
         "ab"},
        {"204 has no body, even unframed", Response("HTTP/1.1 204 No Content", "", ""), false, ""},
        {"a status line without a reason", Response("HTTP/1.1 200", "Content-Length: 2\r\n", "ok"), false, "ok"},
    };
    for (uint32_t piece : {0u, 1u, 7u}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.title) + ", pieces of " + std::to_string(piece));
            events.clear();
            ScriptedConnection &server = Next();
            server.Serve(c.response, piece);
            server.closeAtEnd = c.closeAtEnd;
            ASSERT_EQ(SimpleHTTPClient_GET(Config("http://127.0.0.1/x")), 0);
            ASSERT_TRUE(RunUntilFinal());
            ASSERT_EQ(Final().event, SimpleHTTPClient_Event_Done) << Final().error;
            EXPECT_EQ(Final().body, c.body);
            EXPECT_TRUE(Final().bodyTerminated);
        }
    }
}

TEST_F(HTTPClientTest, MalformedOrCutResponsesEndWithTheirError)
{
    const std::string big(SimpleHTTPClient_MAX_HEADER_BYTES, 'a');
    struct Case {
        const char *title;
        std::string response;
        bool closeAtEnd;
        int32_t error;
    };
    const Case cases[] = {
        {"a code outside the list", Response("HTTP/1.1 299 Odd", "Content-Length: 0\r\n", ""), false, 6},
        {"a redirect is not followed", Response("HTTP/1.1 302 Found", "Location: /y\r\nContent-Length: 0\r\n", ""), false, 302},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, 7},
        {"a code of two digits", Response("HTTP/1.1 20 OK", "", ""), false, 7},
        {"a signed length", Response("HTTP/1.1 200 OK", "Content-Length: -1\r\n", ""), false, 7},
        {"a length with junk", Response("HTTP/1.1 200 OK", "Content-Length: 5x\r\n", "hello"), false, 7},
        {"a length past 31 bits", Response("HTTP/1.1 200 OK", "Content-Length: 2147483648\r\n", ""), false, 7},
        {"two different lengths", Response("HTTP/1.1 200 OK", "Content-Length: 5\r\nContent-Length: 6\r\n", "hello"), false, 7},
        {"a transfer coding it cannot undo", Response("HTTP/1.1 200 OK", "Transfer-Encoding: gzip\r\n", "x"), false, 7},
        {"a chunk size that is not hex", Response("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n", "zz\r\n"), false, 7},
        {"a chunk size of nine digits", Response("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n", "000000001\r\nx\r\n0\r\n\r\n"), false, 7},
        {"a chunk not followed by CRLF", Response("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n", "2\r\nabXY0\r\n\r\n"), false, 7},
        {"closed before the length", Response("HTTP/1.1 200 OK", "Content-Length: 10\r\n", "hello"), true, 4},
        {"closed inside the chunks", Response("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n", "5\r\nhel"), true, 4},
        {"closed inside the header", "HTTP/1.1 200 OK\r\nContent-Le", true, 4},
        {"a header past 16 KiB", "HTTP/1.1 200 OK\r\nX-Big: " + big + "\r\n\r\n", false, 7},
        {"an in-memory body past 4 MiB", Response("HTTP/1.1 200 OK", "Content-Length: 4194305\r\n", ""), false, 5},
        {"an error page", Response("HTTP/1.1 404 Not Found", "Content-Length: 4\r\n", "gone"), false, 404},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        events.clear();
        log.lines.clear();
        ScriptedConnection &server = Next();
        server.Serve(c.response, 100);
        server.closeAtEnd = c.closeAtEnd;
        ASSERT_EQ(SimpleHTTPClient_GET(Config("http://127.0.0.1/x")), 0);
        ASSERT_TRUE(RunUntilFinal());
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(Final().event, SimpleHTTPClient_Event_Error);
        EXPECT_EQ(Final().error, c.error);
        EXPECT_TRUE(log.Has("SimpleHTTPClient: SimpleHTTPClient: Error occurred: " + std::to_string(c.error) + " (" +
                            Final().errorText + ")"))
            << (log.lines.empty() ? "" : log.Texts().back());
        EXPECT_EQ(server.disposed, 1);
    }
    /* An unbounded chunked body is stopped at the cap too. */
    events.clear();
    ScriptedConnection &server = Next();
    std::string chunk = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";
    server.Serve("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (int i = 0; i < 5; i++)
        server.Serve(chunk);
    server.Serve("0\r\n\r\n");
    ASSERT_EQ(SimpleHTTPClient_GET(Config("http://127.0.0.1/x")), 0);
    ASSERT_TRUE(RunUntilFinal());
    EXPECT_EQ(Final().error, SimpleHTTPClient_Error_OutOfMemory);
}

TEST_F(HTTPClientTest, InactivityTimeOutDefaultsToTenSecondsAndMovesWithProgress)
{
    struct Case {
        uint64_t timeout;
        uint64_t expected;
    };
    for (const Case &c : {Case{0, 10000}, Case{2500, 2500}}) {
        SCOPED_TRACE(c.timeout);
        events.clear();
        Next();   /* accepts, never answers */
        auto *config = Config("http://127.0.0.1/x");
        config->timeout = c.timeout;
        uint64_t start = clock.mono;
        ASSERT_EQ(SimpleHTTPClient_GET(config), 0);
        ASSERT_TRUE(RunUntilFinal(100000, 10));
        EXPECT_EQ(Final().error, SimpleHTTPClient_Error_Timeout);
        uint64_t waited = clock.mono - start;
        EXPECT_GE(waited, c.expected);
        EXPECT_LE(waited, c.expected + 100) << "counted from the request's last write";
    }

    /* A slow body that keeps arriving is not cut off: each byte moves the
     * time-out on. */
    events.clear();
    ScriptedConnection &slow = Next();
    slow.Serve("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n");
    for (const char *byte : {"a", "b", "c"}) {
        for (int i = 0; i < 800; i++)
            slow.pieces.push_back("");
        slow.pieces.push_back(byte);
    }
    auto *config = Config("http://127.0.0.1/x");
    config->timeout = 1000;
    ASSERT_EQ(SimpleHTTPClient_GET(config), 0);
    ASSERT_TRUE(RunUntilFinal());
    EXPECT_EQ(Final().event, SimpleHTTPClient_Event_Done) << Final().error;
    EXPECT_EQ(Final().body, "abc");
}

TEST_F(HTTPClientTest, ConnectAndWriteFailures)
{
    struct Case {
        const char *title;
        int connectResult;
        int writeResult;
        uint32_t writeLimit;
        int32_t error;
    };
    const Case cases[] = {
        {"connect fails", 3, 0, 1u << 30, 2},
        {"the first write fails", 0, -1, 1u << 30, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        events.clear();
        ScriptedConnection &server = Next();
        server.notYetConnects = 3;
        server.connectResult = c.connectResult;
        server.writeResult = c.writeResult;
        ASSERT_EQ(SimpleHTTPClient_GET(Config("http://127.0.0.1/x")), 0);
        ASSERT_TRUE(RunUntilFinal());
        EXPECT_EQ(Final().error, c.error);
        EXPECT_EQ(server.connects, 4) << "not yet is asked again";
    }

    /* A write failing after some bytes went is a write failure. */
    events.clear();
    ScriptedConnection &server = Next();
    server.writeLimit = 4;
    ASSERT_EQ(SimpleHTTPClient_GET(Config("http://127.0.0.1/x")), 0);
    for (int i = 0; i < 8; i++) {
        uint64_t now = clock.mono;
        StateMachineWorker_Work(&now);
    }
    ASSERT_FALSE(server.written.empty());
    server.writeResult = -1;
    ASSERT_TRUE(RunUntilFinal());
    EXPECT_EQ(Final().error, SimpleHTTPClient_Error_WriteFailed);

    /* A PUT of a missing file starts and then reports that it could not
     * read it. */
    events.clear();
    Next();
    ASSERT_EQ(SimpleHTTPClient_PUT("http://127.0.0.1/x", dir.File("missing").c_str(), 0, Record, Context()), 0);
    ASSERT_TRUE(RunUntilFinal());
    EXPECT_EQ(Final().error, SimpleHTTPClient_Error_ReadFailed);
}

TEST_F(HTTPClientTest, UploadReportsProgressPerPieceOfTheFile)
{
    std::string content(25000, 'u');
    WriteWholeFile(dir.File("big.bin"), content);
    ScriptedConnection &server = Next();
    server.Serve(Response("HTTP/1.1 201 Created", "Content-Length: 0\r\n", ""));
    ASSERT_EQ(SimpleHTTPClient_PUT("http://127.0.0.1/up", dir.File("big.bin").c_str(), 0, Record, Context()), 0);
    ASSERT_TRUE(RunUntilFinal());
    ASSERT_EQ(Final().event, SimpleHTTPClient_Event_Done);
    EXPECT_EQ(server.written.substr(server.written.size() - content.size()), content);
    std::vector<uint32_t> progress;
    for (const HTTPEvent &e : events)
        if (e.event == SimpleHTTPClient_Event_Progress)
            progress.push_back(e.transferred);
    EXPECT_EQ(progress, (std::vector<uint32_t>{10240, 20480, 25000}));
}

TEST_F(HTTPClientTest, RefusedUrlsAndHeadersStartNothing)
{
    for (const char *url : {"http://h", "http://host.lan/a\r\nX-Evil: 1", "http://host.lan:99999/"}) {
        SCOPED_TRACE(url);
        log.lines.clear();
        EXPECT_EQ(SimpleHTTPClient_GET(Config(url)), -1);
        EXPECT_EQ(SimpleHTTPClient_DOWNLOAD(Config(url)), -1);
        EXPECT_EQ(SimpleHTTPClient_POST(Config(url), "", 0), -1);
        EXPECT_EQ(SimpleHTTPClient_UPLOAD(url, "f", 0, Record, Context()), -1);
        EXPECT_EQ(SimpleHTTPClient_PUT(url, "f", 0, Record, Context()), -2);
        EXPECT_EQ(SimpleHTTPClient_PUTEx(Config(url)), -2);
        EXPECT_TRUE(log.Contains("SimpleHTTPClient: Failed to initialize URL"));
        for (const std::string &line : log.Texts())
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "a log line stays one line";
    }
    EXPECT_TRUE(RunUntilFinal(10) == false && events.empty()) << "no callback follows a refused start";

    SimpleHTTPClientConfig *c = Config("http://example.lan/");
    EXPECT_EQ(SimpleHTTPClient_Config_AddHeader(c, "X-A", "one\r\nX-Evil: 1"), -3);
    EXPECT_EQ(SimpleHTTPClient_Config_AddHeader(c, "X A", "v"), -3);
    EXPECT_EQ(SimpleHTTPClient_Config_AddHeader(c, "", "v"), -3);
    EXPECT_EQ(SimpleHTTPClient_Config_AddHeader(c, "X-Tab", "a\tb"), 0);
    for (int i = 1; i < 32; i++)
        ASSERT_EQ(SimpleHTTPClient_Config_AddHeader(c, "X-N", "v"), 0);
    EXPECT_EQ(SimpleHTTPClient_Config_AddHeader(c, "X-Full", "v"), -2);
    SimpleHTTPClient_Config_FreeHeaders(c);

    /* A header placed in the config by hand is checked as well. */
    Next();
    c = Config("http://example.lan/");
    c->headers[3].name = strdup_("X-A");
    c->headers[3].value = strdup_("v\nX-Evil: 1");
    EXPECT_EQ(SimpleHTTPClient_GET(c), -2);
    EXPECT_EQ(c->headers[3].name, nullptr) << "freed in every case";
}

TEST_F(HTTPClientTest, LogsAndTaskNamesNeverShowQueryOrCredentials)
{
    ScriptedConnection &server = Next();
    server.Serve(Response("HTTP/1.1 500 Internal Server Error", "Content-Length: 0\r\n", ""));
    ASSERT_EQ(SimpleHTTPClient_GET(Config("http://user:secret@127.0.0.1:81/api/v1?apikey=SECRETKEY#x")), 0);
    ASSERT_TRUE(RunUntilFinal());
    EXPECT_EQ(Final().taskName, "SimpleHTTPClient/http://127.0.0.1:81/api/v1");
    EXPECT_TRUE(log.Has("SimpleHTTPClient: SimpleHTTPClient: Error occurred: 500 (Internal Server Error)"));

    log.lines.clear();
    EXPECT_EQ(SimpleHTTPClient_GET(Config("http://u:secret@:80/x?apikey=SECRETKEY")), -1);
    for (const std::string &line : log.Texts()) {
        EXPECT_EQ(line.find("SECRETKEY"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
    EXPECT_FALSE(log.lines.empty());

    char shown[64];
    SimpleHTTPClient_RedactURL("https://a:b@h/p?q=1", shown, sizeof(shown));
    EXPECT_STREQ(shown, "https://h/p");
    SimpleHTTPClient_RedactURL("no scheme\x1b[2J?k", shown, sizeof(shown));
    EXPECT_STREQ(shown, "no scheme?[2J") << "control characters cannot steer a terminal";

    /* A quiet request writes no error line. */
    log.lines.clear();
    events.clear();
    Next().Serve(Response("HTTP/1.1 404 Not Found", "Content-Length: 0\r\n", ""));
    SimpleHTTPClientConfig *c = Config("http://127.0.0.1/x");
    c->quiet = 1;
    ASSERT_EQ(SimpleHTTPClient_GET(c), 0);
    ASSERT_TRUE(RunUntilFinal());
    EXPECT_EQ(Final().error, 404);
    EXPECT_EQ(log.CountTag("SimpleHTTPClient"), 0);
}

/* Only 32 header lines are kept for the callback, but a framing header
 * further down still frames the body. */
TEST_F(HTTPClientTest, FramingComesFromEveryHeaderLine)
{
    std::string headers;
    for (int i = 0; i < 40; i++)
        headers += "X-H" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    Next().Serve(Response("HTTP/1.1 200 OK", headers + "Content-Type: late\r\nContent-Length: 4\r\n", "bodyEXTRA"));
    ASSERT_EQ(SimpleHTTPClient_GET(Config("http://127.0.0.1/x")), 0);
    ASSERT_TRUE(RunUntilFinal());
    ASSERT_EQ(Final().event, SimpleHTTPClient_Event_Done) << Final().error;
    EXPECT_EQ(Final().body, "body");
    EXPECT_EQ(Final().contentType, "<none>") << "the 41st line is not kept";
}

TEST_F(HTTPClientTest, ResponseHeadersAreFoundByAnyCase)
{
    Next().Serve(Response("HTTP/1.1 200 OK", "CONTENT-TYPE:   text/html ; x  \r\nContent-Length: 0\r\n", ""));
    ASSERT_EQ(SimpleHTTPClient_GET(Config("http://127.0.0.1/x")), 0);
    ASSERT_TRUE(RunUntilFinal());
    EXPECT_EQ(Final().contentType, "text/html ; x");
    EXPECT_EQ(SimpleHTTPClient_HTTPStatusValidateCode(418), 1);
    EXPECT_EQ(SimpleHTTPClient_HTTPStatusValidateCode(306), 0);
}

}  // namespace
