/* Real servers on loopback for the HTTP client's tests and benchmark:
 * lighttpd with a configuration written into a folder of its own, on a
 * socket bound to a free port and handed over by socket activation (so no
 * port is ever guessed), optionally with TLS under a CA made for the run;
 * under the test CA of tests/peers/tls_certs.py (ca.pem; "good" for
 * localhost, "unknownca" signed by a CA nobody trusts); and the misbehaving
 * Python server of tests/peers. Each is stopped and its folder removed when
 * the record ends. */
#pragma once

#include "Peers.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

inline void HTTPPeers_Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
}

struct LighttpdPeer {
    TempDir dir;
    int port = 0;
    pid_t pid = -1;
    std::string user = "vexa";
    std::string password = "s3cret";

    std::string Url(const std::string &path, bool tls = false) const
    {
        return std::string(tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port) + path;
    }

    /* Served: /fixed/small.txt "hello", /fixed/<name> for files added with
     * AddFile, /basic/f.txt, /digest/f.txt (MD5) and /digest256/f.txt
     * (SHA-256) "secret page", /cgi/chunked.sh (a streamed, so chunked,
     * "part one,part two"), /cgi/echo.sh (the request body back). */
    bool Start(bool tls = false, const std::string &certificate = "good")
    {
        std::string www = dir.File("www");
        RunCommand("mkdir -p '" + www + "/fixed' '" + www + "/basic' '" + www + "/digest' '" + www + "/digest256' '" +
                   www + "/cgi'");
        WriteWholeFile(www + "/fixed/small.txt", "hello");
        for (const char *area : {"basic", "digest", "digest256"})
            WriteWholeFile(www + "/" + area + "/f.txt", "secret page");
        WriteWholeFile(www + "/cgi/chunked.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                                                "printf 'part one,'\nsleep 0.2\nprintf 'part two'\n");
        WriteWholeFile(www + "/cgi/echo.sh", "#!/bin/sh\nprintf 'Content-Type: application/octet-stream\\r\\n"
                                             "X-Method: %s\\r\\n\\r\\n' \"$REQUEST_METHOD\"\n"
                                             "head -c \"$CONTENT_LENGTH\"\n");
        RunCommand("chmod +x '" + www + "'/cgi/*.sh");
        std::string users = RunCommand("printf 'vexa:md5realm:s3cret' | md5sum | cut -c1-32") +
                            RunCommand("printf 'vexa:sharealm:s3cret' | sha256sum | cut -c1-64");
        size_t cut = users.find('\n');
        WriteWholeFile(dir.File("htdigest"), "vexa:md5realm:" + users.substr(0, cut) + "\nvexa:sharealm:" +
                                                 users.substr(cut + 1));
        int status = -1;
        if (tls)
            RunCommand("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/peers/tls_certs.py '" + dir.path + "' 2>&1", &status);
        if (tls && status != 0)
            return false;
        uint16_t bound = 0;
        int fd = Peers_BindLoopback(SOCK_STREAM, &bound);
        if (fd < 0 || listen(fd, 64) != 0)
            return false;
        port = bound;
        WriteWholeFile(dir.File("lighttpd.conf"), Config(www, tls ? certificate : ""));
        pid = fork();
        if (pid == 0) {
            if (fd != 3) {
                dup2(fd, 3);
                close(fd);
            }
            fcntl(3, F_SETFD, 0);
            setenv("LISTEN_FDS", "1", 1);
            setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
            execlp("lighttpd", "lighttpd", "-D", "-f", dir.File("lighttpd.conf").c_str(), (char *)nullptr);
            _exit(127);
        }
        close(fd);
        return pid > 0;
    }

    /* A file of its own under /fixed. */
    void AddFile(const std::string &name, const std::string &content)
    {
        WriteWholeFile(dir.File("www/fixed/" + name), content);
    }

    std::string Config(const std::string &www, const std::string &certificate) const
    {
        bool tls = !certificate.empty();
        std::string c = "server.document-root = \"" + www + "\"\n"
                        "server.systemd-socket-activation = \"enable\"\n"
                        "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\"" +
                        std::string(tls ? ", \"mod_openssl\"" : "") +
                        ")\n"
                        "server.errorlog = \"" + dir.File("error.log") + "\"\n"
                        "server.stream-response-body = 2\n"
                        "auth.backend = \"htdigest\"\n"
                        "auth.backend.htdigest.userfile = \"" + dir.File("htdigest") + "\"\n"
                        "auth.require = (\n"
                        " \"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"md5realm\", \"require\" => \"valid-user\", \"algorithm\" => \"MD5\"),\n"
                        " \"/digest256/\" => (\"method\" => \"digest\", \"realm\" => \"sharealm\", \"require\" => \"valid-user\", \"algorithm\" => \"SHA-256\"),\n"
                        " \"/basic/\" => (\"method\" => \"basic\", \"realm\" => \"md5realm\", \"require\" => \"valid-user\"))\n"
                        "cgi.assign = (\".sh\" => \"\")\n";
        if (tls)
            c += "$SERVER[\"socket\"] == \"127.0.0.1:" + std::to_string(port) + "\" {\n ssl.engine = \"enable\"\n"
                 " ssl.pemfile = \"" + dir.File(certificate + ".pem") + "\"\n"
                 " ssl.privkey = \"" + dir.File(certificate + ".key") + "\"\n}\n";
        return c;
    }

    ~LighttpdPeer() { HTTPPeers_Stop(pid); }
};

/* tests/peers/http_misbehaving_server.py in one of its modes. */
struct MisbehavingPeer {
    PeerProcess process;
    int port = 0;

    explicit MisbehavingPeer(const std::string &mode)
    {
        if (!process.Start({"/usr/bin/python3", VEXA_SOURCE_DIR "/tests/peers/http_misbehaving_server.py", mode}))
            return;
        std::string line = process.WaitForLine("PORT ");
        if (!line.empty())
            port = atoi(line.c_str() + line.find("PORT ") + 5);
    }
    std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};
