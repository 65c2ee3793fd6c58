// The settings exchange, the status channel and the phone job as the module
// runs them: opened with the device, driven by the poll thread and by the
// management job's parameters.
#include "fixtures.h"

#include "unitrelix/statuschan.h"
#include "unitrelix/sysdata.h"

#include <cstring>

using namespace unitrelix_test;

namespace {

class Module_ : public ShimDevice {
protected:
    Module_() : ShimDevice(2) {}
    std::string setting(const std::string& key) {
        std::string a = port->control("setting " + key);
        return a.rfind("OK ", 0) == 0 ? a.substr(3) : std::string();
    }
};

} // namespace

TEST_F(Module_, SettingsAndStatusChannelThroughTheModule) {
    // The install profile the start-up sends.
    ASSERT_EQ(ASWriteAttribute(attr, 11003, 0, 4, 8, "5550100"), AS_OK);
    const uint32_t answer_mode = 3;
    ASSERT_EQ(ASWriteAttribute(attr, 11104, 0, 3, 4, &answer_mode), AS_OK);
    open("XD-SV1", "L");
    // Start-up: the country is read back, the clock and the install profile go out.
    ASSERT_TRUE(wait_for([&] { return Module(dev)->settings_ready.load(); }));
    EXPECT_FALSE(setting("UC").empty());
    EXPECT_EQ(setting("KT"), "5550100");
    EXPECT_EQ(setting("UM").substr(38 * 2, 2), "03");
    EXPECT_NE(value(OVAID_DEV_COUNTRY_CODE), 0xDEADBEEFu);
    // The status channel is read by the poll thread.
    control("event destination Spain");
    ASSERT_TRUE(wait_for([&] { return value(OVAID_DEV_COUNTRY_CODE) == 16; }));
    control("event cover 1");
    ASSERT_TRUE(wait_for([&] { return value(10013) == 2; }));

    // The management job's parameters.
    MfdJobRecord* m = nullptr;
    ASSERT_EQ(MfdOpenJob(dev, DEV_FUNC_DEV_MANAGEMENT, &m), MFD_OK);
    uint32_t out = 0;
    ASSERT_EQ(MfdGetParam(m, 514, &out, 0), MFD_OK);
    EXPECT_EQ(static_cast<PcPgmContext*>(Module(dev)->settings_exchange)->country, 16u);
    MfdSetSettingU32(dev, 11019, 0x1234);
    EXPECT_EQ(MfdSetParam(m, 512, 0, 0), MFD_OK);
    EXPECT_EQ(setting("UN").substr(37 * 4, 4), "3412");
    OvDatetime when{2005, 3, 7, 9, 5, 0, 0, 0};
    EXPECT_EQ(MfdSetParam(m, 10, uintptr_t(&when), 0), MFD_OK);
    EXPECT_EQ(setting("UC"), "05/03/07 09:05");
    EXPECT_EQ(MfdSetParam(m, 500, 4, 0), MFD_OK);
    uint8_t entry[SPEED_DIAL_ENTRY_BYTES] = {};
    entry[0] = 1; // coded
    entry[1] = 3;
    entry[2] = 1;
    std::memcpy(entry + 3, "Office", 6);
    std::memcpy(entry + 51, "5550100", 7);
    EXPECT_EQ(MfdSetParam(m, 513, uintptr_t(entry), 0), MFD_OK);
    EXPECT_TRUE(setting("DI03.DN").empty()); // waits in the batch
    EXPECT_EQ(MfdSetParam(m, 513, 0, 0), MFD_OK);
    EXPECT_EQ(setting("DI03.DN"), "Office");
    EXPECT_EQ(MfdCloseJob(m), MFD_OK);

    // The phone job.
    MfdJobRecord* phone = nullptr;
    ASSERT_EQ(MfdOpenJob(dev, DEV_FUNC_HANDSET, &phone), MFD_OK);
    MfdJobRecord* again = nullptr;
    EXPECT_EQ(MfdOpenJob(dev, DEV_FUNC_HANDSET, &again), MFDERR_FNC_BUSY);
    EXPECT_EQ(MfdAbortJob(phone), MFD_OK);
    EXPECT_EQ(MfdCloseJob(phone), MFD_OK);
}
