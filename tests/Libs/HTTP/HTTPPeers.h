/* Real servers on loopback for the HTTP client's tests and benchmark:
 * lighttpd with a configuration written into a folder of its own, on a
 * socket bound to a free port and handed over by socket activation (so no
 * port is ever guessed), optionally with TLS under a CA made for the run;
 * and the misbehaving Python server of tests/peers. Each is stopped and
 * its folder removed when the record ends. */
#pragma once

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

/* A listening socket on 127.0.0.1 and a free port. */
inline int HTTPPeers_Listen(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, (sockaddr *)&address, sizeof(address)) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, (sockaddr *)&address, &length) != 0)
        return -1;
    *port = ntohs(address.sin_port);
    return fd;
}

inline void HTTPPeers_Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
}

/* The test CA and a server certificate for "localhost" it signed, made with
 * openssl into dir: ca.crt, server.pem (key and certificate). */
inline bool HTTPPeers_MakeCertificates(const std::string &dir, const std::string &prefix = "")
{
    std::string d = "'" + dir + "'";
    std::string script =
        "cd " + d + " && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Vexa Test CA " + prefix + "' "
        "-keyout " + prefix + "ca.key -out " + prefix + "ca.crt >/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -subj '/CN=localhost' -keyout " + prefix + "server.key "
        "-out " + prefix + "server.csr >/dev/null 2>&1 && "
        "printf 'subjectAltName=DNS:localhost\\n' > " + prefix + "san.ext && "
        "openssl x509 -req -in " + prefix + "server.csr -CA " + prefix + "ca.crt -CAkey " + prefix + "ca.key "
        "-CAcreateserial -days 2 -extfile " + prefix + "san.ext -out " + prefix + "server.crt >/dev/null 2>&1 && "
        "cat " + prefix + "server.key " + prefix + "server.crt > " + prefix + "server.pem && echo ok";
    return RunCommand(script) == "ok\n";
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
    bool Start(bool tls = false)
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
        if (tls && !HTTPPeers_MakeCertificates(dir.path))
            return false;
        int fd = HTTPPeers_Listen(&port);
        if (fd < 0)
            return false;
        WriteWholeFile(dir.File("lighttpd.conf"), Config(www, tls));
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

    std::string Config(const std::string &www, bool tls) const
    {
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
                 " ssl.pemfile = \"" + dir.File("server.pem") + "\"\n}\n";
        return c;
    }

    ~LighttpdPeer() { HTTPPeers_Stop(pid); }
};

/* tests/peers/http_misbehaving_server.py in one of its modes. */
struct MisbehavingPeer {
    pid_t pid = -1;
    int port = 0;

    explicit MisbehavingPeer(const std::string &mode)
    {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
            std::string script = std::string(VEXA_SOURCE_DIR) + "/tests/peers/http_misbehaving_server.py";
            execl("/usr/bin/python3", "python3", script.c_str(), mode.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(pipeFds[1]);
        FILE *out = fdopen(pipeFds[0], "r");
        if (!out || fscanf(out, "PORT %d", &port) != 1)
            port = 0;
        if (out)
            fclose(out);
    }
    std::string Url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    ~MisbehavingPeer() { HTTPPeers_Stop(pid); }
};
