// Reading a job's cartridge and paper source from its first block, for
// every family of models, with the blocks that are cut short or overrun.
#include "directprint/requirements.h"

#include "blocks.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvl::directprint;
using dptest::Cmd;
using dptest::Join;

namespace {

// One row of the table: a device type and a first block, with the result expected from them.
// `what` labels the row in failure output.
struct Case {
    std::string what;
    uint32_t type;
    std::vector<uint8_t> block;
    bool ok;
    // Compared only when the row expects ok; rows that expect a failure carry 0, 0 as filler.
    uint32_t cartridge, paper;
};

// Keeps the first n bytes. n has to be below the block's size, because resize would otherwise pad
// with zeros instead of cutting.
std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t n) {
    v.resize(n);
    return v;
}

// The ink type is the third body byte, after two zeros: T(0x02) gives 1B 28 74 03 00 00 00 02.
std::vector<uint8_t> T(uint8_t ink) {
    return Cmd('t', {0, 0, ink});
}

} // namespace

// The families differ in what happens when something is missing. XD-WE and XD-SVU still succeed
// and fall back to a colour cartridge and the default source. The ESC ( m and l models fail unless
// both commands are present, complete and hold a known value. The print stream models succeed with
// black whatever the block holds, and use CASSETTE_ASF when no source can be read. Several rows
// swap the order of the commands to show that it does not matter.
TEST(Requirements, Table) {
    // High nibble 3 with low nibble 4 selects CASSETTE_ASF. The rows below change one nibble at a
    // time: 0x24 and 0x36 both end at CASSETTE_DEFAULT.
    const std::vector<uint8_t> asf = Cmd('l', {0x34});
    // With colour (c 0x10), ink bit 1 means photo and bit 3 multidrop: 0x0A sets both, 0x02 and
    // 0x08 one each, 0x01 neither. In the row whose body runs past the block, t announces 0x40 =
    // 64 bytes but three follow, so its ink type is not used and the cartridge stays colour
    // although c asked for black only. The m overrun announces 2 bytes and has 1, which fails the
    // whole read even though l was complete. The stream cut to 20 bytes was built with source 1,
    // so CASSETTE_ASF instead of CASSETTE_MANUAL shows that the partial packet was not used.
    const Case cases[] = {
        // XD-WE and XD-SVU: ESC ( c, t and l.
        {"black only, ink bit 1 clear", DEVICE_XD_WE, Join({Cmd('c', {0x11}), T(0x02), asf}), true,
         INK_CARTRIDGE_PHOTOBLACK, CASSETTE_ASF},
        {"black only, normal ink", DEVICE_XD_WE, Join({Cmd('c', {0x31}), T(0x81), asf}), true,
         INK_CARTRIDGE_BLACK, CASSETTE_ASF},
        {"unexpected colour value is black only", DEVICE_XD_SVU,
         Join({Cmd('c', {0x17}), T(0x01), asf}), true, INK_CARTRIDGE_BLACK, CASSETTE_ASF},
        {"colour, photo and multidrop", DEVICE_XD_WE, Join({Cmd('c', {0x10}), T(0x0A), asf}), true,
         INK_CARTRIDGE_MULTIDROP_PHOTO, CASSETTE_ASF},
        {"colour, photo", DEVICE_XD_WE, Join({Cmd('c', {0x10}), T(0x02), asf}), true,
         INK_CARTRIDGE_PHOTOCOLOR, CASSETTE_ASF},
        {"colour, multidrop", DEVICE_XD_WE, Join({Cmd('c', {0x10}), T(0x08), asf}), true,
         INK_CARTRIDGE_MULTIDROP_COLOR, CASSETTE_ASF},
        {"colour, normal", DEVICE_XD_WE, Join({T(0x01), Cmd('c', {0x10}), asf}), true,
         INK_CARTRIDGE_COLOR, CASSETTE_ASF},
        {"other model ids are ignored", DEVICE_XD_WE, Join({Cmd('c', {0x21}), T(0x01), asf}), true,
         INK_CARTRIDGE_COLOR, CASSETTE_ASF},
        {"ink type 0 is ignored", DEVICE_XD_WE, Join({Cmd('c', {0x11}), T(0x00)}), true,
         INK_CARTRIDGE_COLOR, CASSETTE_DEFAULT},
        {"manual", DEVICE_XD_WE, Cmd('l', {0x11}), true, INK_CARTRIDGE_COLOR, CASSETTE_MANUAL},
        {"front cassette", DEVICE_XD_WE, Cmd('l', {0x39}), true, INK_CARTRIDGE_COLOR,
         CASSETTE_CASSETTE_FRONT},
        {"default source", DEVICE_XD_WE, Cmd('l', {0x3F}), true, INK_CARTRIDGE_COLOR,
         CASSETTE_DEFAULT},
        {"bad high nibble", DEVICE_XD_WE, Cmd('l', {0x24}), true, INK_CARTRIDGE_COLOR,
         CASSETTE_DEFAULT},
        {"unexpected low nibble", DEVICE_XD_WE, Cmd('l', {0x36}), true, INK_CARTRIDGE_COLOR,
         CASSETTE_DEFAULT},
        {"nothing", DEVICE_XD_WE, {1, 2, 3}, true, INK_CARTRIDGE_COLOR, CASSETTE_DEFAULT},
        {"a body that runs past the block ends the walk", DEVICE_XD_WE,
         Join({Cmd('c', {0x11}), {0x1B, 0x28, 't', 0x40, 0x00, 0, 0, 0x01}}), true,
         INK_CARTRIDGE_COLOR, CASSETTE_DEFAULT},
        {"ESC as the last byte", DEVICE_XD_WE, Join({asf, {0x1B}}), true, INK_CARTRIDGE_COLOR,
         CASSETTE_ASF},
        {"ESC ( as the last bytes", DEVICE_XD_WE, Join({asf, {0x1B, 0x28, 't'}}), true,
         INK_CARTRIDGE_COLOR, CASSETTE_ASF},
        // The other models: ESC ( m and l, both needed.
        {"colour from m", DEVICE_XD_TA1, Join({Cmd('m', {2}), Cmd('l', {20})}), true,
         INK_CARTRIDGE_COLOR, CASSETTE_ASF},
        {"black, manual", DEVICE_XD_SV1, Join({Cmd('l', {16}), Cmd('m', {3})}), true,
         INK_CARTRIDGE_BLACK, CASSETTE_MANUAL},
        {"multidrop photo", DEVICE_XD_TA4, Join({Cmd('m', {6}), Cmd('l', {17})}), true,
         INK_CARTRIDGE_MULTIDROP_PHOTO, CASSETTE_MANUAL},
        {"m 16 is unknown", DEVICE_XD_SV2, Join({Cmd('m', {16}), Cmd('l', {20})}), true,
         INK_CARTRIDGE_UNKNOWN, CASSETTE_ASF},
        {"no m command", DEVICE_XD_TA1, Cmd('l', {20}), false, 0, 0},
        {"no l command", DEVICE_XD_TA3, Cmd('m', {2}), false, 0, 0},
        {"unexpected m value", DEVICE_XD_TA1, Join({Cmd('m', {7}), Cmd('l', {20})}), false, 0, 0},
        {"unexpected l value", DEVICE_XD_TA1, Join({Cmd('m', {2}), Cmd('l', {21})}), false, 0, 0},
        {"m overruns the block", DEVICE_XD_TA1,
         Join({Cmd('l', {20}), {0x1B, 0x28, 'm', 0x02, 0x00, 2}}), false, 0, 0},
        {"empty block", DEVICE_XD_TA1, {}, false, 0, 0},
        // Print stream models: black, the paper source of the start packet.
        {"stream, manual", DEVICE_XD_RM, dptest::StartJob(1), true, INK_CARTRIDGE_BLACK,
         CASSETTE_MANUAL},
        {"stream, default", DEVICE_XD_HQ, dptest::StartJob(0), true, INK_CARTRIDGE_BLACK,
         CASSETTE_DEFAULT},
        {"stream, front", DEVICE_XD_RM, dptest::StartJob(3), true, INK_CARTRIDGE_BLACK,
         CASSETTE_CASSETTE_FRONT},
        {"stream, unexpected source", DEVICE_XD_RM, dptest::StartJob(9), true, INK_CARTRIDGE_BLACK,
         CASSETTE_ASF},
        {"stream without start packet",
         DEVICE_XD_RM,
         {0x45, 0x43, 1, 0, 0, 0, 0, 0},
         true,
         INK_CARTRIDGE_BLACK,
         CASSETTE_ASF},
        {"start packet cut short", DEVICE_XD_RM, Cut(dptest::StartJob(1), 20), true,
         INK_CARTRIDGE_BLACK, CASSETTE_ASF},
        {"not a stream",
         DEVICE_XD_HQ,
         {'%', 'P', 'D', 'F'},
         true,
         INK_CARTRIDGE_BLACK,
         CASSETTE_ASF},
        // Types outside the family.
        {"no device", DEVICE_NONE, Cmd('m', {2}), false, 0, 0},
        {"type 20", 20, Cmd('m', {2}), false, 0, 0},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after one has failed.
    for (const Case& c : cases) {
        const Requirements r = ReadRequirements(c.type, c.block);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        // A wrong ok has already been reported above; comparing the other fields then would only
        // add noise, and after a failed read they are not part of what the table checks.
        if (c.ok && r.ok) {
            EXPECT_EQ(r.cartridge, c.cartridge) << c.what;
            EXPECT_EQ(r.paperSource, c.paper) << c.what;
        }
    }
}
