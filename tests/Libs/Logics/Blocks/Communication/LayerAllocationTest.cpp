/* A carrier's client or a network layer that cannot be made: the block's
 * "Error" is 1, its record stays empty and the block stays inert for the
 * program's life. The allocation of the layer's own record is refused. */
#include "Libs/Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Libs/TCP/TCPClient.h"
#include "Libs/wCom/wComNetwork.h"

#include "../BlockTestSupport.h"
#include "AllocWrap.h"

namespace {

// Size of the one allocation to refuse; 0 refuses nothing.
size_t s_RefusedSize = 0;

} // namespace

// Refuses by exact size and only once, then disarms itself. A test can therefore read
// s_RefusedSize afterwards: 0 means the refusal took place. The first request of that size is the
// one hit, so arm it right before the step under test.
void *WAllocator_WrapAlloc(size_t size)
{
    if (s_RefusedSize != 0 && size == s_RefusedSize) {
        s_RefusedSize = 0;
        return nullptr;
    }
    return WAllocator_RealAlloc(size);
}

namespace {

using namespace blocktest;

struct LayerAllocation : BlockTest {
    void TearDown() override
    {
        // Cleared before the base class cleans up, so a refusal that was never used cannot hit
        // this teardown or the next test.
        s_RefusedSize = 0;
        BlockTest::TearDown();
    }
};

TEST_F(LayerAllocation, ATCPClientThatCannotBeMadeLeavesAnEmptyCarrier)
{
    s_RefusedSize = sizeof(TCPClient);
    Logic *logic = Load(Program({Block(1, 1102, "{\"Address\": \"127.0.0.1\"}"),
                                 Block(2, 1112, "{}", "[" + Wire("CARRIER_LINE", "Carrier", "Carrier", 1) + "]")}));
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(s_RefusedSize, 0u) << "the client's allocation was asked for";
    EXPECT_EQ(*Output<uint8_t>(logic, 1, "BOOL", "Error"), 1);
    CarrierLine *carrier = Output<CarrierLine>(logic, 1, "CARRIER_LINE", "Carrier");
    EXPECT_EQ(carrier->context, nullptr);
    EXPECT_FALSE(carrier->Open || carrier->Read || carrier->Write || carrier->Close);
    // The data link is wired to the empty carrier, so these passes would crash if it called one of
    // the null functions.
    for (int i = 0; i < 3; i++) {
        Turn(logic, clock.mono + 1000);
        Step();
    }
    Unload(logic);
}

TEST_F(LayerAllocation, ANetworkThatCannotBeMadeWritesNoHalf)
{
    NetworkLine below{};
    ASSERT_EQ(NetworkLine_Register(&below), 0);
    // Armed after the registration, so that only the program's load can meet the refusal.
    s_RefusedSize = sizeof(wComNetwork);
    Logic *logic = Load(Program({Block(1, 1121)}));
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(s_RefusedSize, 0u);
    EXPECT_EQ(*Output<uint8_t>(logic, 1, "BOOL", "Error"), 1);
    Connect(logic, 1, "NETWORK_LINE", "Network", &below);
    Turn(logic, clock.mono + 1000);
    NetworkLine *own = Output<NetworkLine>(logic, 1, "NETWORK_LINE", "Network");
    EXPECT_EQ(own->lower.GetMaxSize, nullptr);
    // Still empty after a turn with the wire in place: a block without its network must not
    // announce itself to the layer below.
    EXPECT_EQ(below.upper.NextMessage, nullptr);
    Unload(logic);
    NetworkLine_Unregister(&below);
}

} // namespace
