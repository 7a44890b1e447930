#include "Libs/HTTP/SimpleHTTPClient.h"

#include "HTTPTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

namespace {

using HTTPDownloadTest = HTTPFixture;
using HTTPAuthRetryTest = HTTPFixture;

/* md5sum is the oracle for the digest the download is checked against. */
std::vector<uint8_t> Md5Of(const std::string &content, const TempDir &dir)
{
    WriteWholeFile(dir.File("oracle"), content);
    std::string hex = RunCommand("md5sum '" + dir.File("oracle") + "'");
    std::vector<uint8_t> digest;
    for (size_t i = 0; i < 32; i += 2)
        digest.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return digest;
}

bool Exists(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

TEST_F(HTTPDownloadTest, FileIsReplacedOnlyByACompleteVerifiedBody)
{
    const std::string body(30000, 'n');
    const std::vector<uint8_t> good = Md5Of(body, dir);
    std::vector<uint8_t> bad = good;
    bad[0] ^= 1;
    const std::vector<uint8_t> none(16, 0);
    const std::string byLength = Response("HTTP/1.1 200 OK", "Content-Length: 30000\r\n", body);
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t i = 0; i < body.size(); i += 7000) {
        std::string piece = body.substr(i, 7000);
        char size[16];
        snprintf(size, sizeof(size), "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    struct Case {
        const char *title;
        std::string response;
        bool closeAtEnd;
        std::vector<uint8_t> md5;
        int32_t error;          /* 0: done */
    };
    const Case cases[] = {
        {"by length with a matching digest", byLength, false, good, 0},
        {"chunked with a matching digest", chunked, false, good, 0},
        {"framed by the close, no digest asked", Response("HTTP/1.1 200 OK", "", body), true, none, 0},
        {"a digest that does not match", byLength, false, bad, 11},
        {"an error page", Response("HTTP/1.1 404 Not Found", "Content-Length: 9\r\n", "not found"), false, good, 404},
        {"closed halfway", byLength.substr(0, byLength.size() - 100), true, good, 4},
    };
    const std::string target = dir.File("image.bin");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        WriteWholeFile(target, "the good old file");
        events.clear();
        ScriptedConnection &server = Next();
        server.Serve(c.response, 4000);
        server.closeAtEnd = c.closeAtEnd;
        SimpleHTTPClientConfig *config = Config("http://127.0.0.1/image.bin");
        snprintf(config->filePath, sizeof(config->filePath), "%s", target.c_str());
        memcpy(config->md5, c.md5.data(), 16);
        ASSERT_EQ(SimpleHTTPClient_DOWNLOAD(config), 0);
        ASSERT_TRUE(RunUntilFinal());
        EXPECT_FALSE(Exists(target + ".tmp")) << "the temporary file never stays";
        if (c.error) {
            EXPECT_EQ(Final().error, c.error);
            EXPECT_EQ(ReadWholeFile(target), "the good old file");
            continue;
        }
        ASSERT_EQ(Final().event, SimpleHTTPClient_Event_Done) << Final().error;
        EXPECT_EQ(ReadWholeFile(target), body);
    }
}

TEST_F(HTTPDownloadTest, ProgressCountsTheBytesWritten)
{
    const std::string body(25000, 'p');
    ScriptedConnection &server = Next();
    server.Serve(Response("HTTP/1.1 200 OK", "Content-Length: 25000\r\n", ""));
    server.Serve(body, 10240);
    SimpleHTTPClientConfig *config = Config("http://127.0.0.1/f");
    snprintf(config->filePath, sizeof(config->filePath), "%s", dir.File("f").c_str());
    ASSERT_EQ(SimpleHTTPClient_DOWNLOAD(config), 0);
    ASSERT_TRUE(RunUntilFinal());
    std::vector<uint32_t> progress;
    for (const HTTPEvent &e : events) {
        if (e.event == SimpleHTTPClient_Event_Progress) {
            progress.push_back(e.transferred);
            EXPECT_EQ(e.contentLength, 25000);
        }
    }
    EXPECT_EQ(progress, (std::vector<uint32_t>{10240, 20480, 25000}));
    EXPECT_EQ(Final().event, SimpleHTTPClient_Event_Done);
}

/* Links planted at the target or at its temporary name are replaced, never
 * written through. */
TEST_F(HTTPDownloadTest, PlantedLinksAreNeverFollowed)
{
    const std::string target = dir.File("software.bin");
    const std::string victim = dir.File("victim");
    for (const std::string &planted : {target, target + ".tmp"}) {
        SCOPED_TRACE(planted);
        unlink(target.c_str());
        unlink((target + ".tmp").c_str());
        WriteWholeFile(victim, "precious");
        ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
        events.clear();
        Next().Serve(Response("HTTP/1.1 200 OK", "Content-Length: 3\r\n", "new"));
        SimpleHTTPClientConfig *config = Config("http://127.0.0.1/software.bin");
        snprintf(config->filePath, sizeof(config->filePath), "%s", target.c_str());
        ASSERT_EQ(SimpleHTTPClient_DOWNLOAD(config), 0);
        ASSERT_TRUE(RunUntilFinal());
        ASSERT_EQ(Final().event, SimpleHTTPClient_Event_Done) << Final().error;
        EXPECT_EQ(ReadWholeFile(victim), "precious");
        struct stat status;
        ASSERT_EQ(lstat(target.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(ReadWholeFile(target), "new");
    }

    /* A target folder that cannot be written to fails the save. */
    events.clear();
    Next().Serve(Response("HTTP/1.1 200 OK", "Content-Length: 3\r\n", "new"));
    SimpleHTTPClientConfig *config = Config("http://127.0.0.1/software.bin");
    snprintf(config->filePath, sizeof(config->filePath), "%s", dir.File("no/such/folder/f").c_str());
    ASSERT_EQ(SimpleHTTPClient_DOWNLOAD(config), 0);
    ASSERT_TRUE(RunUntilFinal());
    EXPECT_EQ(Final().error, SimpleHTTPClient_Error_FailedOnSave);
}

const char *DIGEST_401 = "HTTP/1.1 401 Unauthorized\r\n"
                         "WWW-Authenticate: Digest realm=\"vexa\", nonce=\"n0nce\", qop=\"auth\", algorithm=SHA-256\r\n"
                         "Content-Length: 0\r\n\r\n";
const char *BASIC_401 = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"vexa\"\r\nContent-Length: 0\r\n\r\n";

TEST_F(HTTPAuthRetryTest, A401IsAnsweredOnceWithTheSchemeTheServerAsked)
{
    struct Case {
        const char *title;
        int32_t authType;
        const char *challenge;
        const char *scheme;     /* of the retry's Authorization; NULL: no retry */
    };
    const Case cases[] = {
        {"Digest when asked, type 3", SimpleHTTPClient_Auth_Any, DIGEST_401, "Digest"},
        {"Digest only, type 2", SimpleHTTPClient_Auth_Digest, DIGEST_401, "Digest"},
        {"Basic never answers Digest, type 1", SimpleHTTPClient_Auth_Basic, DIGEST_401, "Digest"},
        {"Basic when asked, type 3", SimpleHTTPClient_Auth_Any, BASIC_401, "Basic"},
        {"Basic when asked, type 1", SimpleHTTPClient_Auth_Basic, BASIC_401, "Basic"},
        {"type 2 gives no Basic", SimpleHTTPClient_Auth_Digest, BASIC_401, nullptr},
        {"no credentials, no retry", SimpleHTTPClient_Auth_None, DIGEST_401, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        events.clear();
        ScriptedConnection &first = Next();
        first.Serve(c.challenge);
        ScriptedConnection &second = Next();
        second.Serve(Response("HTTP/1.1 200 OK", "Content-Length: 2\r\n", "in"));
        SimpleHTTPClientConfig *config = Config("http://127.0.0.1/p/q?k=1");
        SimpleHTTPClient_Config_AddHeader(config, "X-First", "only");
        config->authType = c.authType;
        strcpy(config->user, "Mufasa");
        strcpy(config->password, "Circle of Life");
        ASSERT_EQ(SimpleHTTPClient_GET(config), 0);
        ASSERT_TRUE(RunUntilFinal());
        EXPECT_EQ(first.written.find("Authorization"), std::string::npos) << "nothing unasked over http";
        EXPECT_EQ(first.disposed, 1);
        if (!c.scheme) {
            EXPECT_EQ(Final().error, 401);
            EXPECT_EQ(second.connects, 0);
            pending.clear();
            continue;
        }
        ASSERT_EQ(Final().event, SimpleHTTPClient_Event_Done) << Final().error;
        EXPECT_EQ(Final().body, "in");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(second.written, m,
                                     std::regex("GET /p/q\\?k=1 HTTP/1\\.1\r\nHost: 127\\.0\\.0\\.1\r\n"
                                                "Authorization: (\\w+) ([^\r\n]*)\r\n\r\n")))
            << second.written;
        EXPECT_EQ(m[1].str(), c.scheme);
        if (std::string(c.scheme) == "Digest") {
            EXPECT_NE(m[2].str().find("uri=\"/p/q?k=1\""), std::string::npos);
            EXPECT_NE(m[2].str().find("algorithm=SHA-256"), std::string::npos);
            EXPECT_TRUE(std::regex_search(m[2].str(), std::regex("response=\"[0-9a-f]{64}\"")));
        } else {
            EXPECT_EQ(m[2].str(), "TXVmYXNhOkNpcmNsZSBvZiBMaWZl");
        }
    }
}

TEST_F(HTTPAuthRetryTest, ASecond401EndsTheRequest)
{
    Next().Serve(DIGEST_401);
    ScriptedConnection &second = Next();
    second.Serve(DIGEST_401);
    SimpleHTTPClientConfig *config = Config("http://127.0.0.1/p");
    config->authType = SimpleHTTPClient_Auth_Any;
    strcpy(config->user, "u");
    ASSERT_EQ(SimpleHTTPClient_GET(config), 0);
    ASSERT_TRUE(RunUntilFinal());
    EXPECT_EQ(Final().error, 401);
    EXPECT_EQ(made.size(), 2u);

    /* No carrier for the retry: the connection failed. */
    events.clear();
    Next().Serve(BASIC_401);
    config = Config("http://127.0.0.1/p");
    config->authType = SimpleHTTPClient_Auth_Basic;
    strcpy(config->user, "u");
    ASSERT_EQ(SimpleHTTPClient_GET(config), 0);
    ASSERT_TRUE(RunUntilFinal());
    EXPECT_EQ(Final().error, SimpleHTTPClient_Error_ConnectionFailed);

    /* An algorithm it cannot answer fails the header, not the server's check. */
    events.clear();
    log.lines.clear();
    Next().Serve("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256\r\n"
                 "Content-Length: 0\r\n\r\n");
    config = Config("http://127.0.0.1/p");
    config->authType = SimpleHTTPClient_Auth_Any;
    strcpy(config->user, "u");
    ASSERT_EQ(SimpleHTTPClient_GET(config), 0);
    ASSERT_TRUE(RunUntilFinal());
    EXPECT_EQ(Final().error, SimpleHTTPClient_Error_InvalidHeader);
    EXPECT_TRUE(log.Has("SimpleHTTPClient: SimpleHTTPClient: Failed to build auth header (-3)"));
}

}  // namespace
