/*
 * Drives the UDP client against plain loopback sockets through connect, write, read, disconnect
 * and a second connect, and checks a connect that fails on its name. The client has to write
 * first, because the peer learns the client's port only from that datagram and sends its answers
 * there.
 */
#include "Libs/UDP/UDPClient.h"

#include "Peers.h"

#include <gtest/gtest.h>

namespace {

int ReadDatagram(UDPClient *client, std::string *out)
{
    // Reads up to 200 times, 1 ms apart, as long as the client returns 0 for nothing to hand over.
    // A negative result ends the wait at once and leaves out as it was.
    uint8_t buffer[64];
    int got = 0;
    for (int i = 0; i < 200 && (got = UDPClient_Read(client, buffer, sizeof(buffer))) == 0; i++)
        usleep(1000);
    if (got > 0)
        out->assign((const char *)buffer, (size_t)got);
    return got;
}

/* The socket is connected: it sends to the peer and reads only the peer. */
TEST(UDPClient, ExchangesDatagramsWithItsPeerOnly)
{
    uint16_t port = 0;
    int peer = Peers_BindLoopback(SOCK_DGRAM, &port);
    ASSERT_GE(peer, 0);
    UDPClient *client = nullptr;
    ASSERT_EQ(UDPClient_InitializePtr("127.0.0.1", port, &client), 0);
    EXPECT_EQ(UDPClient_Connect(client), 0);
    EXPECT_EQ(client->state, UDPClient_State_Connected);
    EXPECT_EQ(UDPClient_Connect(client), 0);

    EXPECT_EQ(UDPClient_Write(client, (const uint8_t *)"ping", 4), 4);
    // Zero-filled, so that the four bytes received end in a null for EXPECT_STREQ.
    char got[16] = {};
    struct sockaddr_in from;
    socklen_t fromLength = sizeof(from);
    ASSERT_EQ(recvfrom(peer, got, sizeof(got), 0, (struct sockaddr *)&from, &fromLength), 4);
    EXPECT_STREQ(got, "ping");

    uint16_t otherPort = 0;
    int other = Peers_BindLoopback(SOCK_DGRAM, &otherPort);
    // The stranger's datagram goes first: were it handed over, the read would return 8 and not 4.
    sendto(other, "stranger", 8, 0, (struct sockaddr *)&from, fromLength);
    sendto(peer, "", 0, 0, (struct sockaddr *)&from, fromLength);
    sendto(peer, "pong", 4, 0, (struct sockaddr *)&from, fromLength);
    std::string answer;
    EXPECT_EQ(ReadDatagram(client, &answer), 4) << "the stranger's and the empty datagram are not handed over";
    EXPECT_EQ(answer, "pong");

    EXPECT_EQ(UDPClient_Disconnect(client), 1);
    EXPECT_EQ(client->state, UDPClient_State_Disconnected);
    uint8_t buffer[4];
    EXPECT_EQ(UDPClient_Read(client, buffer, 4), -1);
    EXPECT_EQ(UDPClient_Write(client, buffer, 4), -1);
    EXPECT_EQ(UDPClient_Connect(client), 0) << "after Disconnect: a new socket";
    EXPECT_NE(client->socket, nullptr);
    UDPClient_DisposePtr(&client);
    EXPECT_EQ(client, nullptr);
    close(other);
    close(peer);
}

TEST(UDPClient, UnresolvableNameFailsTheConnect)
{
    UDPClient client;
    ASSERT_EQ(UDPClient_Initialize(&client, "time.test", 123), 0);
    EXPECT_EQ(UDPClient_Connect(&client), 3) << "no resolver";
    EXPECT_EQ(client.socket, nullptr);
    UDPClient_Dispose(&client);
}

}  // namespace
