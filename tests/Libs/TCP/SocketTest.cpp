/*
 * Tests Socket against real kernel peers: socketpairs for reading, writing and end of stream, a
 * bound Unix path for connecting, and a loopback listener for a TCP connection that is still being
 * made. Pair gives one descriptor to the Socket and keeps the other, so a test plays the remote
 * side with plain write and close. Much rests on the difference between 0, no bytes for now, and a
 * negative result, an end or a failure. Address formatting needs no connection and runs on structs
 * filled by hand.
 */
#include "Libs/TCP/Socket.h"

#include "TransportTestSupport.h"

#include <fcntl.h>
#include <sys/un.h>

namespace {

/* One end of a socketpair adopted by a Socket, the other kept by the test. */
struct Pair {
    Socket sock;
    // -1 means already closed. A test that closes this end itself must set it to -1, or the
    // destructor closes the same number again, which may by then belong to another descriptor.
    int peer = -1;

    explicit Pair(int type)
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, type, 0, fds), 0);
        // Only the adopted end is made non-blocking; the first read in the stream test finds
        // nothing written and must come back with 0 instead of waiting.
        Socket_SetNonBlocking(fds[0]);
        EXPECT_EQ(Socket_InitializeAddr(&sock, AF_UNIX, type, 0, nullptr, 0, &fds[0]), 0);
        peer = fds[1];
    }
    ~Pair()
    {
        Socket_Dispose(&sock);
        if (peer >= 0)
            close(peer);
    }
    int Read()
    {
        uint8_t buffer[64];
        return Socket_Read(&sock, buffer, sizeof(buffer));
    }
};

TEST(Socket, ZeroBytesReadAsEndOfStreamOnlyOnAStream)
{
    Pair stream(SOCK_STREAM);
    EXPECT_EQ(stream.sock.state, Socket_State_InUse) << "adopted";
    EXPECT_EQ(stream.Read(), 0) << "nothing yet";
    ASSERT_EQ(write(stream.peer, "abc", 3), 3);
    EXPECT_EQ(stream.Read(), 3);
    close(stream.peer);
    stream.peer = -1;
    EXPECT_EQ(stream.Read(), Socket_END_OF_STREAM);
    EXPECT_EQ(stream.Read(), Socket_END_OF_STREAM) << "and stays so";

    // For an empty datagram the kernel's receive call returns 0, the same value as for a closed
    // stream, so only the socket type can tell the two apart.
    Pair datagram(SOCK_DGRAM);
    ASSERT_EQ(write(datagram.peer, "", 0), 0);
    EXPECT_EQ(datagram.Read(), 0) << "an empty datagram is no end";
    ASSERT_EQ(write(datagram.peer, "xy", 2), 2);
    EXPECT_EQ(datagram.Read(), 2);

    uint8_t byte;
    ASSERT_EQ(write(datagram.peer, "z", 1), 1);
    // A zero-length receive on a datagram socket would take "z" off the queue and drop it. The
    // read of 1 byte that follows proves it is still there.
    EXPECT_EQ(Socket_Read(&datagram.sock, &byte, 0), 0) << "no room: not read, not an end";
    EXPECT_EQ(datagram.Read(), 1);
}

TEST(Socket, WriteToAClosedPeerFailsWithoutSigpipe)
{
    Pair stream(SOCK_STREAM);
    // With the other end gone the write meets a broken pipe, whose signal would by default kill
    // the whole test program.
    close(stream.peer);
    stream.peer = -1;
    const uint8_t data[] = "data";
    EXPECT_EQ(Socket_Write(&stream.sock, data, 4), -1) << "the process is still alive: no SIGPIPE";
    EXPECT_EQ(stream.sock.state, Socket_State_Failed);

    Socket closed;
    Socket_InitializeAddr(&closed, AF_UNIX, SOCK_STREAM, 0, nullptr, 0, &stream.peer);
    Socket_Disconnect(&closed);
    EXPECT_EQ(Socket_Read(&closed, (uint8_t *)data, 4), -1);
    EXPECT_EQ(Socket_Write(&closed, data, 4), -1);
    EXPECT_EQ(Socket_Disconnect(&closed), 1);
}

TEST(Socket, ConnectUnixNeedsAListeningPathShorterThan108)
{
    TempDir dir;
    std::string path = dir.File("s");
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un un;
    memset(&un, 0, sizeof(un));
    un.sun_family = AF_UNIX;
    snprintf(un.sun_path, sizeof(un.sun_path), "%s", path.c_str());
    ASSERT_EQ(bind(listener, (struct sockaddr *)&un, sizeof(un)), 0);
    // Nobody calls accept: a Unix stream connect completes once it is queued in the backlog, so
    // the socket is in use straight away.
    listen(listener, 1);

    Socket *sock = nullptr;
    ASSERT_EQ(Socket_ConnectUnixPtr(path.c_str(), SOCK_STREAM, &sock), 0);
    EXPECT_EQ(sock->state, Socket_State_InUse);
    EXPECT_STREQ(Socket_PeerString(sock), path.c_str());
    EXPECT_NE(fcntl(Socket_GetFD(sock), F_GETFL) & O_NONBLOCK, 0);
    Socket_DisposePtr(&sock);
    EXPECT_EQ(sock, nullptr);

    // sun_path has 108 bytes with its terminating zero, so 107 characters are the most that fit
    // and 108 are refused with -1. "nobody" fits but has no listener, which gives -3. Both must
    // leave the pointer null.
    struct {
        std::string path;
        int result;
    } cases[] = {{std::string(108, 'a'), -1}, {dir.File("nobody"), -3}};
    for (auto &c : cases) {
        EXPECT_EQ(Socket_ConnectUnixPtr(c.path.c_str(), SOCK_STREAM, &sock), c.result) << c.path;
        EXPECT_EQ(sock, nullptr);
    }
    EXPECT_EQ(Socket_ConnectUnixPtr(nullptr, SOCK_STREAM, &sock), -1);
    close(listener);
}

TEST(Socket, PeerStringNamesEveryFamily)
{
    struct sockaddr_in v4;
    memset(&v4, 0, sizeof(v4));
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "192.168.1.10", &v4.sin_addr);
    struct sockaddr_in6 v6;
    memset(&v6, 0, sizeof(v6));
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fe80::1", &v6.sin6_addr);
    struct sockaddr_un unnamed;
    memset(&unnamed, 0, sizeof(unnamed));
    unnamed.sun_family = AF_UNIX;
    struct sockaddr other;
    memset(&other, 0, sizeof(other));
    other.sa_family = AF_APPLETALK;

    struct {
        const struct sockaddr *address;
        int32_t length;
        const char *text;
    } cases[] = {
        {(struct sockaddr *)&v4, sizeof(v4), "192.168.1.10"},
        {(struct sockaddr *)&v6, sizeof(v6), "fe80::1"},
        {(struct sockaddr *)&unnamed, sizeof(unnamed), "unix:unnamed"},
        {&other, sizeof(other), "unknown"},
    };
    for (auto &c : cases) {
        Socket sock;
        memset(&sock, 0, sizeof(sock));
        memcpy(&sock.address, c.address, (size_t)c.length);
        sock.addressLength = c.length;
        // The memset left 0 here, which is a valid descriptor number; -1 says there is none.
        sock.fd = -1;
        EXPECT_STREQ(Socket_PeerString(&sock), c.text);
    }
    EXPECT_STREQ(Socket_PeerString(nullptr), "");
    EXPECT_EQ(Socket_GetFD(nullptr), -1);
}

TEST(Socket, NewSocketIsNonBlockingAndConnecting)
{
    Listener listener;
    Socket *sock = nullptr;
    ASSERT_EQ(Socket_InitializePtr(SOCK_STREAM, IPPROTO_TCP, INADDR_LOOPBACK, listener.port, nullptr, &sock), 0);
    EXPECT_EQ(sock->state, Socket_State_Connecting);
    EXPECT_NE(fcntl(sock->fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_STREQ(Socket_PeerString(sock), "127.0.0.1");
    int accepted = listener.Accept();
    ASSERT_GE(accepted, 0);
    uint8_t buffer[8];
    EXPECT_EQ(Socket_Read(sock, buffer, sizeof(buffer)), 0) << "would block";
    close(accepted);
    Socket_DisposePtr(&sock);
    Socket_DisposePtr(&sock);
}

}  // namespace
