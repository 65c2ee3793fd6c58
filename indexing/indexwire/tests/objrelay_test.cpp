// Indexing messages carried by the object protocol's indexing relay (opcode
// 27) through remoteobj, against the independent object-protocol peer in its
// echo and canned-reply modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "indexwire/indexwire.h"
#include "peer_fixture.h"

namespace {

// A sender over one object-API connection: each message is one relay
// request; the reply lands in a block of M bytes kept for the next call.
class ObjRelaySender : public IsrCSSender {
public:
    ObjRelaySender(OBJ_CONN_HANDLE conn, int32_t max) : conn_(conn), reply_(max) {}
    int32_t GetMaxTransferSize() override { return static_cast<int32_t>(reply_.size()); }
    IsrCSSender* Duplicate() override {
        return new ObjRelaySender(conn_, static_cast<int32_t>(reply_.size()));
    }
    IsrDefs::ISTAT Transmit(const void* message, int32_t length, const void** reply,
                            int32_t* replyLength) override {
        *reply = nullptr;
        *replyLength = 0;
        if (length > static_cast<int32_t>(reply_.size()))
            return IsrDefs::PARAMETER_ERROR;
        uint16_t got = 0;
        if (NW_OVObjEdmsRequest(conn_, message, static_cast<uint16_t>(length), reply_.data(),
                                static_cast<uint16_t>(reply_.size()), &got) != OBJ_OK)
            return IsrDefs::CS_CONNECTION_FAILURE;
        *reply = reply_.data();
        *replyLength = got;
        return IsrDefs::OK_STATUS;
    }

private:
    OBJ_CONN_HANDLE conn_;
    std::vector<uint8_t> reply_;
};

TEST_F(PeerTest, IndexingMessageTravelsThroughTheRelay) {
    start();
    ObjRelaySender sender(conn, 1000);
    // In echo mode the peer returns the request: a message laid out like a
    // reply reads back item by item.
    IsrCSEncodeMsg rq(9, 0x1234, 0);
    rq.Push(0);
    rq.PushString("hello");
    rq.Push(-7);
    IsrCSDecodeMsg reply;
    ASSERT_EQ(sender.Send(&rq, &reply), IsrDefs::OK_STATUS);
    EXPECT_EQ(reply.opcode, 9);
    EXPECT_EQ(reply.handle, 0x1234u);
    char text[8];
    ASSERT_EQ(reply.PopString(text, sizeof text), IsrDefs::OK_STATUS);
    EXPECT_STREQ(text, "hello");
    int32_t w = 0;
    ASSERT_EQ(reply.Pop(&w), IsrDefs::OK_STATUS);
    EXPECT_EQ(w, -7);

    // A canned reply to opcode 0: status 0, indexing active.
    ASSERT_EQ(peer->command("edms 00000000000000000000000001000000"), "OK edms");
    int32_t active = 0;
    EXPECT_EQ(IsrClientApi::IsEdmsActive(&sender, &active), IsrDefs::OK_STATUS);
    EXPECT_EQ(active, 1);
}

TEST_F(PeerTest, LostConnectionIsATransportFailure) {
    start();
    ObjRelaySender sender(conn, 1000);
    NW_OVObjDisconnectServer(conn);
    extra.clear();
    IsrClientApi api(&sender, 7);
    int32_t active = 0;
    EXPECT_EQ(api.IsEdmsActive(&active), IsrDefs::CS_CONNECTION_FAILURE);
}

} // namespace
