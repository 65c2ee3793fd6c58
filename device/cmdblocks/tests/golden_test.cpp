// Every command of the command set: the bytes it sends (worked out by hand
// from the command tables) and what it makes of a well-formed reply.
#include "relix_fixture.h"

#include <cstring>
#include <functional>

using namespace orvltest;

namespace {

// Holds a table with a case for each command form and one loop that runs it. For each case the
// prepared reply is queued behind a success status, the command is called, the single recorded
// exchange is compared with the expected bytes, and the case's check then looks at the outputs.
// Call and check are separate functions that capture nothing, so they share the file-level
// variables below. setup_records() has to run before the calls, because the dial, poll and window
// records are read from memory it fills.
struct Case {
    const char* name;
    // Takes the handle as an argument because the table is built outside the fixture that owns it.
    std::function<uint16_t(RelixHandle*)> call;
    Bytes reply;  // data after the status word
    // The ten head bytes, with the parameter length big-endian at offsets 7 and 8, followed by the
    // parameters if there are any.
    Bytes expect; // bytes the device receives
    // Does nothing by default, for commands that return no data.
    std::function<void()> check = [] {};
};

// Serves the poll cases and the send cases alike; both commands take a 226-byte record.
uint8_t poll_record[226];
uint8_t dial_record[131];
uint8_t window[56];
uint8_t ex76[76];
// Room for exactly one activity record, so the case that uses it asks for one.
uint8_t activity_records[416];
uint16_t ids[3];
// Shared by the cases and not cleared between them: a value stored by one case is still there when
// the next one runs.
uint16_t u16a, u16b, u16c, u16d, u16e;
uint8_t u8a, u8b, u8c, u8d;
uint32_t u32a, u32b;
// Each array has one byte more than the text sent by the device, for the terminator the command
// adds.
char vendor[9], product[17], firmware[5];
uint16_t words[8];
uint8_t data_in[16];
// Bulk sends take the first few of these bytes, in odd and even counts, because the padding
// differs. Queue data is padded to an even count and closed by two zero bytes: 5 + 1 + 2 = 8, and
// 4 + 2 = 6. System data is padded so that data and checksum together are even: 3 + 1 = 4 needs no
// pad, while 4 + 1 + 1 = 6 has one.
const uint8_t five[5] = {1, 2, 3, 4, 5};

// Marks the first and last bytes of the records and leaves the middle zero, so that a copy that is
// shifted or cut short differs from the expected bytes at a known offset.
void setup_records() {
    std::memset(poll_record, 0, sizeof poll_record);
    poll_record[0] = 0x11;
    // The last byte of the record tells the forms apart: form 1 sends all 226 bytes, while poll
    // form 0 and send form 2 stop after 225, so 0x22 is absent from their expected bytes and the
    // fields behind it move up by one.
    poll_record[225] = 0x22;
    std::memset(dial_record, 0, sizeof dial_record);
    dial_record[0] = 0x11;
    // Stored in host byte order, while the expected block has 02 03: the command has to convert
    // it. It is copied bytewise because offset 1 is not aligned for a 16-bit value.
    uint16_t v = 0x0203;
    std::memcpy(dial_record + 1, &v, 2);
    dial_record[3] = 0x30;
    dial_record[130] = 0x40;
    // The first ten bytes of the window are not sent. Filling them with 0xEE makes it show if they
    // were, since the expected parameters begin with window[10].
    std::memset(window, 0xEE, sizeof window);
    // These 46 bytes match the parameter length 0x2E. window[54] lands at offset 44, and at offset
    // 45 the block carries the checksum in place of window[55].
    std::memset(window + 10, 0, 46);
    window[10] = 0x10;
    window[54] = 0x20;
}

// Builds the table anew for the test. Where an expected parameter list closes with a checksum,
// that byte brings the sum of the list to zero modulo 256: for PrintFromHost, 1 + 2 + 3 + 4 + 5 =
// 0x0F gives 0xF1. The head bytes are not part of the sum. with_sum() gives the prepared replies
// their checksum, and replies written without it belong to commands that accept data with no sum.
std::vector<Case> cases() {
    // For commands whose answer is the status word alone.
    const Bytes none;
    // Several commands appear twice because an argument changes the layout. An activity other than
    // 0 sets byte 2 and fills bytes 3 and 4, as in C3 40 01 08 09, while activity 0 leaves all
    // three zero. In RelixPrintFromHost the last argument decides byte 2 in the same way: 5 gives
    // 02 and 0 gives 00. The queue commands differ in byte 6, which is 01 for open, 02 for close
    // and 03 for delete.
    return {
        // Inline parameters or none.
        {"ChangeReceiveMode", [](RelixHandle* h) { return RelixChangeReceiveMode(h, 3); }, none,
         hex("E3 A0 00 03 00 00 00 00 00 00")},
        {"DeleteFile", [](RelixHandle* h) { return RelixDeleteFile(h, 0x1234); }, none,
         hex("E0 60 00 12 34 00 00 00 00 00")},
        {"DeletePage", [](RelixHandle* h) { return RelixDeletePage(h, 0x1234, 5); }, none,
         hex("E1 60 00 12 34 00 05 00 00 00")},
        {"DesignateDocType", [](RelixHandle* h) { return RelixDesignateDocType(h, 0x0102, 7); },
         none, hex("E2 A0 00 01 02 00 07 00 00 00")},
        {"DesignatePageAttr",
         [](RelixHandle* h) { return RelixDesignatePageAttr(h, 0x40, 1, 2, 3, 2, 0x0456, 0x0809); },
         none, hex("C3 40 01 08 09 00 00 00 0E 00 00 01 00 02 00 03 00 02 04 56 00 00 00 9E")},
        {"DesignatePageAttrNoActivity",
         [](RelixHandle* h) { return RelixDesignatePageAttr(h, 0xA0, 1, 2, 3, 2, 0x0456, 0); },
         none, hex("C3 A0 00 00 00 00 00 00 0E 00 00 01 00 02 00 03 00 02 04 56 00 00 00 9E")},
        {"DetailedScan", [](RelixHandle* h) { return RelixDetailedScan(h, 2); }, none,
         hex("DB 20 02 00 00 00 00 00 00 00")},
        {"PollForm1",
         [](RelixHandle* h) { return RelixPoll(h, 1, poll_record, 0x33, 0x01020304, 0x44); }, none,
         cat(hex("CA A0 01 00 00 00 00 00 EE 00"), zeros(238, {{0, 0x11},
                                                               {225, 0x22},
                                                               {226, 0x33},
                                                               {227, 1},
                                                               {228, 2},
                                                               {229, 3},
                                                               {230, 4},
                                                               {231, 0x44},
                                                               {237, 0x4C}}))},
        {"PollForm0",
         [](RelixHandle* h) { return RelixPoll(h, 0, poll_record, 0x33, 0x01020304, 0x44); }, none,
         cat(hex("CA A0 00 00 00 00 00 00 EE 00"), zeros(238, {{0, 0x11},
                                                               {225, 0x33},
                                                               {226, 1},
                                                               {227, 2},
                                                               {228, 3},
                                                               {229, 4},
                                                               {230, 0x44},
                                                               {237, 0x6E}}))},
        {"SendFromHostForm1",
         [](RelixHandle* h) { return RelixSendFromHost(h, 1, poll_record, 0x0102, 0x33, 0x44); },
         none,
         cat(hex("C7 A0 01 00 00 00 00 00 EC 00"), zeros(236, {{0, 0x11},
                                                               {225, 0x22},
                                                               {226, 1},
                                                               {227, 2},
                                                               {228, 0x33},
                                                               {229, 0x44},
                                                               {235, 0x53}}))},
        {"SendFromHostForm2",
         [](RelixHandle* h) { return RelixSendFromHost(h, 2, poll_record, 0x0102, 0x33, 0x44); },
         none,
         cat(hex("C7 A0 00 00 00 00 00 00 EC 00"),
             zeros(236, {{0, 0x11}, {225, 1}, {226, 2}, {227, 0x33}, {228, 0x44}, {235, 0x75}}))},
        {"PrintFromHost", [](RelixHandle* h) { return RelixPrintFromHost(h, 1, 0x0203, 4, 5); },
         none, hex("CD 40 02 00 00 00 00 00 0A 00 01 02 03 04 05 00 00 00 00 F1")},
        {"PrintFromHostNoD", [](RelixHandle* h) { return RelixPrintFromHost(h, 1, 0x0203, 4, 0); },
         none, hex("CD 40 00 00 00 00 00 00 0A 00 01 02 03 04 00 00 00 00 00 F6")},
        {"QueueOpen", [](RelixHandle* h) { return RelixQueueOpen(h, 0x41); }, none,
         hex("FC 60 00 41 00 00 01 00 00 00")},
        {"QueueClose", [](RelixHandle* h) { return RelixQueueClose(h, 0x41); }, none,
         hex("FC 60 00 41 00 00 02 00 00 00")},
        {"QueueDelete", [](RelixHandle* h) { return RelixQueueDelete(h, 0x44); }, none,
         hex("FC 60 00 44 00 00 03 00 00 00")},
        {"QueueStart", [](RelixHandle* h) { return RelixQueueStart(h, 0x46); }, none,
         hex("FC 60 00 46 00 00 06 00 00 00")},
        {"QueueEnd", [](RelixHandle* h) { return RelixQueueEnd(h, 0x47); }, none,
         hex("FC 60 00 47 00 00 07 00 00 00")},
        {"SetMemoryPartition",
         [](RelixHandle* h) { return RelixSetMemoryPartition(h, 2, 0x10000); }, none,
         hex("CF 60 00 00 00 00 00 00 0A 00 02 00 00 01 00 00 00 00 00 FD")},
        {"SetScannerUnit", [](RelixHandle* h) { return RelixSetScannerUnit(h, 1, 2, 3, 0x0405); },
         none, hex("DD 20 00 00 00 00 00 00 0A 00 01 02 03 04 05 00 00 00 00 F1")},
        {"SetScanningWindow", [](RelixHandle* h) { return RelixSetScanningWindow(h, window); },
         none,
         cat(hex("DE 20 00 00 00 00 00 00 2E 00"), zeros(46, {{0, 0x10}, {44, 0x20}, {45, 0xD0}}))},
        {"SpecifyUploadAttr",
         [](RelixHandle* h) { return RelixSpecifyUploadAttr(h, 0x60, 1, 2, 3, 0x0708, 0); }, none,
         hex("C4 60 00 00 00 00 00 00 0C 00 00 01 00 02 00 03 07 08 00 00 00 EB")},
        {"SpecifyUploadAttrActivity",
         [](RelixHandle* h) { return RelixSpecifyUploadAttr(h, 0x60, 1, 2, 3, 0x0708, 0x0A0B); },
         none, hex("C4 60 01 0A 0B 00 00 00 0C 00 00 01 00 02 00 03 07 08 00 00 00 EB")},
        {"Stop", [](RelixHandle* h) { return RelixStop(h, 0x20, 5, 0x0102); }, none,
         hex("EF 20 00 01 02 05 00 00 00 00")},
        {"UploadPage",
         [](RelixHandle* h) { return RelixUploadPage(h, 0x60, 0x0102, 3, 4, 0x05060708, 9, 1); },
         none, hex("C2 60 01 00 00 00 09 00 0E 00 01 02 00 03 04 05 06 07 08 00 00 00 00 DC")},
        {"SwitchCmdSet", [](RelixHandle* h) { return RelixSwitchCmdSet(h, 1); }, none,
         cat(hex("EE 00 00 00 00 00 00 00 14 00"), zeros(20, {{1, 1}, {19, 0xFF}}))},
        {"WriteData", [](RelixHandle* h) { return RelixWriteData(h, 0x0203); }, none,
         hex("E4 80 00 00 00 00 00 00 10 00 01 00 00 00 00 00 00 00 00 02 03 00 00 00 00 FA")},
        {"ReadData", [](RelixHandle* h) { return RelixReadData(h, "ABCD", 2); }, none,
         cat(hex("E5 80 00 00 00 00 00 00 70 00"),
             zeros(112, {{0, 1}, {1, 0x41}, {2, 0x42}, {111, 0x7C}}))},
        {"DesignateDial", [](RelixHandle* h) { return RelixDesignateDial(h, dial_record); }, none,
         cat(hex("CB A0 00 00 00 00 00 00 86 00"),
             zeros(134, {{0, 0x11}, {1, 2}, {2, 3}, {3, 0x30}, {130, 0x40}, {133, 0x7A}}))},
        {"Hangup", [](RelixHandle* h) { return RelixHangup(h); }, none,
         hex("CC A0 00 00 00 00 00 00 00 00")},

        // Fixed-size replies.
        {"GetActivityId", [](RelixHandle* h) { return RelixGetActivityId(h, &u16a); },
         with_sum(hex("12 34 00 00 00 00")), hex("D6 A0 00 00 00 00 00 00 06 00"),
         [] { EXPECT_EQ(u16a, 0x1234); }},
        {"GetErrorInfo",
         [](RelixHandle* h) { return RelixGetErrorInfo(h, 0x40, &u8a, &u32a, &u8b, &u8c); },
         with_sum(hex("70 00 03 00 00 00 07 08 00 00 00 00 3A 01 00 00")),
         hex("FF 40 00 00 00 00 00 00 10 00"),
         [] {
             // The key is at offset 2, the 32-bit value at offsets 3 to 6, and the last two
             // outputs at 12 and 13. The 08 at offset 7 is not returned.
             EXPECT_EQ(u8a, 3);
             EXPECT_EQ(u32a, 7u);
             EXPECT_EQ(u8b, 0x3A);
             EXPECT_EQ(u8c, 1);
         }},
        {"GetFaxInfo", [](RelixHandle* h) { return RelixGetFaxInfo(h, vendor, product, firmware); },
         with_sum(cat(cat(zeros(8), Bytes{'V', 'E', 'N', 'D', 'O', 'R', 'A', 'B'}),
                      cat(Bytes{'P', 'R', 'O', 'D', 'U', 'C', 'T', '-', 'N', 'A',
                                'M', 'E', '-', 'X', 'Y', 'Z', '1', '.', '0', '2'},
                          zeros(2)))),
         hex("FE 00 00 00 00 00 00 00 26 00"),
         [] {
             // The texts start at offset 8 and follow each other with no terminator: 8, 16 and 4
             // characters. They fill their fields completely, so a missing terminator or a wrong
             // field size would run one text into the next. 8 + 28 + 2 closing bytes make the 38,
             // or 0x26, that the block asks for.
             EXPECT_STREQ(vendor, "VENDORAB");
             EXPECT_STREQ(product, "PRODUCT-NAME-XYZ");
             EXPECT_STREQ(firmware, "1.02");
         }},
        {"GetFaxInfoEx", [](RelixHandle* h) { return RelixGetFaxInfoEx(h, ex76); },
         with_sum(zeros(76, {{0, 0x5A}})), hex("FE 21 00 00 00 00 00 00 4C 00"),
         [] { EXPECT_EQ(ex76[0], 0x5A); }},
        {"GetFileInfo",
         [](RelixHandle* h) {
             // Null for the last two outputs selects the short form, with byte 2 zero and a reply
             // of 10 bytes.
             return RelixGetFileInfo(h, 0x0102, &u8a, &u16a, &u8b, &u16b, &u16c, nullptr, nullptr);
         },
         with_sum(hex("01 02 03 04 00 05 00 06 00 00")), hex("F1 60 00 01 02 00 00 00 0A 00"),
         [] {
             EXPECT_EQ(u8a, 1);
             // The fields are packed without padding, so this big-endian word starts at the odd
             // offset 1.
             EXPECT_EQ(u16a, 0x0203);
             EXPECT_EQ(u8b, 4);
             EXPECT_EQ(u16b, 5);
             EXPECT_EQ(u16c, 6);
         }},
        {"GetFileInfoExtended",
         [](RelixHandle* h) {
             // Passing the last two outputs sets byte 2 and raises the requested length from 10 to
             // 16. The null outputs before them are simply skipped.
             return RelixGetFileInfo(h, 0x0102, nullptr, nullptr, nullptr, &u16b, nullptr, &u16d,
                                     &u8c);
         },
         with_sum(hex("00 00 00 00 00 07 00 00 01 02 01 00 00 00 00 00")),
         hex("F1 60 01 01 02 00 00 00 10 00"),
         [] {
             // The page count stays at offset 4, as in the short form; the two extra outputs come
             // from offsets 8 and 10.
             EXPECT_EQ(u16b, 7);
             EXPECT_EQ(u16d, 0x0102);
             EXPECT_EQ(u8c, 1);
         }},
        {"GetPageInfo",
         [](RelixHandle* h) {
             // The file ID goes into bytes 3 and 4 of the block and the page number into bytes 5
             // and 6.
             return RelixGetPageInfo(h, 0x0102, 3, &u16a, &u16b, &u16c, &u16d, &u16e, &u32a);
         },
         with_sum(hex("00 01 00 C8 00 64 06 C0 08 00 01 02 03 04 00 00 00 00")),
         hex("F2 60 00 01 02 00 03 00 12 00"),
         [] {
             // Five words in a row, then a 32-bit value at offset 10, which is not a multiple of
             // four.
             EXPECT_EQ(u16a, 1);
             EXPECT_EQ(u16b, 200);
             EXPECT_EQ(u16c, 100);
             EXPECT_EQ(u16d, 0x06C0);
             EXPECT_EQ(u16e, 0x0800);
             EXPECT_EQ(u32a, 0x01020304u);
         }},
        {"GetPollInfo",
         [](RelixHandle* h) { return RelixGetPollInfo(h, 0x0506, &u16a, &u8a, &u16b, &u8b); },
         with_sum(hex("01 02 03 04 05 06 00 00 00 00")), hex("F5 A0 00 05 06 00 00 00 0A 00"),
         [] {
             // Words and single bytes alternate: offsets 0, 2, 3 and 5.
             EXPECT_EQ(u16a, 0x0102);
             EXPECT_EQ(u8a, 3);
             EXPECT_EQ(u16b, 0x0405);
             EXPECT_EQ(u8b, 6);
         }},
        {"GetPrinterStatus",
         [](RelixHandle* h) { return RelixGetPrinterStatus(h, &u8a, &u8b, words, 2, &u8c, &u8d); },
         with_sum(zeros(
             26, {{0, 9}, {1, 0x81}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {18, 0x22}, {20, 0x33}})),
         hex("F6 40 00 00 00 00 00 00 1A 00"),
         [] {
             EXPECT_EQ(u8a, 9);
             EXPECT_EQ(u8b, 0x81);
             // The caller's count of 2 limits how many words are stored. They start at offset 2,
             // and the two outputs after them are read from the fixed offsets 18 and 20, whatever
             // that count is.
             EXPECT_EQ(words[0], 0x0102);
             EXPECT_EQ(words[1], 0x0304);
             EXPECT_EQ(u8c, 0x22);
             EXPECT_EQ(u8d, 0x33);
         }},
        {"GetPrintInfo",
         [](RelixHandle* h) {
             // Null outputs after the first keep byte 2 zero and ask for 6 bytes; the extended
             // case that follows sets byte 2 and asks for 14.
             return RelixGetPrintInfo(h, &u16a, nullptr, nullptr, nullptr, nullptr, nullptr);
         },
         with_sum(hex("12 34 00 00 00 00")), hex("D9 40 00 00 00 00 00 00 06 00"),
         [] { EXPECT_EQ(u16a, 0x1234); }},
        {"GetPrintInfoExtended",
         [](RelixHandle* h) { return RelixGetPrintInfo(h, &u16a, &u8a, &u8b, &u8c, &u16b, &u16c); },
         with_sum(hex("00 01 00 03 3A 00 00 02 00 09 00 00 00 00")),
         hex("D9 40 01 00 00 00 00 00 0E 00"),
         [] {
             EXPECT_EQ(u16a, 1);
             // Offset 2 is skipped: the sense key comes from offset 3, with asc and ascq behind it
             // at 4 and 5.
             EXPECT_EQ(u8a, 3);
             EXPECT_EQ(u8b, 0x3A);
             EXPECT_EQ(u8c, 0);
             // The last two words come from offsets 6 and 8.
             EXPECT_EQ(u16b, 2);
             EXPECT_EQ(u16c, 9);
         }},
        {"GetReceiveInfo",
         [](RelixHandle* h) { return RelixGetReceiveInfo(h, &u16a, &u8a, &u16b, &u8b, &u16c); },
         with_sum(hex("01 02 03 04 05 06 07 08 00 00 00 00")), hex("D7 A0 00 00 00 00 00 00 0C 00"),
         [] {
             EXPECT_EQ(u16a, 0x0102);
             EXPECT_EQ(u8a, 3);
             EXPECT_EQ(u16b, 0x0405);
             EXPECT_EQ(u8b, 6);
             // Comes from offset 6, right after the two pairs of a word and a byte.
             EXPECT_EQ(u16c, 0x0708);
         }},
        {"GetScannerStatus",
         [](RelixHandle* h) { return RelixGetScannerStatus(h, &u8a, &u8b, &u16a, &u8c, &u16b); },
         with_sum(hex("01 02 03 04 05 06 07 00 00 00 00 00")), hex("F3 20 00 00 00 00 00 00 0C 00"),
         [] {
             EXPECT_EQ(u8a, 1);
             EXPECT_EQ(u8b, 2);
             // Follows the two status bytes at offset 2; the last word starts at the odd offset 5.
             EXPECT_EQ(u16a, 0x0304);
             EXPECT_EQ(u8c, 5);
             EXPECT_EQ(u16b, 0x0607);
         }},
        {"GetSendInfo", [](RelixHandle* h) { return RelixGetSendInfo(h, 0x0708, &u16a, &u16b); },
         with_sum(hex("01 02 03 04 00 00")), hex("F4 A0 00 07 08 00 00 00 06 00"),
         [] {
             // Both words sit at the start of the 6-byte reply, and the activity asked about is in
             // bytes 3 and 4 of the block.
             EXPECT_EQ(u16a, 0x0102);
             EXPECT_EQ(u16b, 0x0304);
         }},
        {"InquireMemoryCondition",
         [](RelixHandle* h) {
             // In the block, byte 2 is 1 and byte 3 is the third argument, 2.
             return RelixInquireMemoryCondition(h, 0x60, 2, &u32a, &u32b, &u8a, 0, 1);
         },
         with_sum(zeros(20, {{1, 1}, {6, 0x80}, {8, 5}})), hex("FD 60 01 02 00 00 00 00 14 00"),
         [] {
             // Two big-endian 32-bit values: a 1 at offset 1 makes 0x10000, and 0x80 at offset 6
             // makes 0x8000. The byte at offset 8 follows them.
             EXPECT_EQ(u32a, 0x10000u);
             EXPECT_EQ(u32b, 0x8000u);
             EXPECT_EQ(u8a, 5);
         }},

        // Lists.
        {"GetActivityIdList",
         [](RelixHandle* h) { return RelixGetActivityIdList(h, 3, ids, &u16a, &u8a); },
         with_sum(hex("07 00 00 0A 12 34 00 00 56 78 00 00 00 00")),
         hex("F8 80 00 00 00 00 00 00 12 00"),
         [] {
             // The count is worked out from the reply's length word: 0x0A is 10 bytes, of which 2
             // close the list, leaving two entries of 4 bytes. In the GetFileId case a length of 6
             // gives one entry in the same way. The room asked for follows the same sizes: three
             // entries need 3 * 4 + 6 = 18, or 0x12.
             EXPECT_EQ(u16a, 2);
             EXPECT_EQ(u8a, 7);
             const uint8_t first[2] = {0x12, 0x34};
             EXPECT_EQ(std::memcmp(&ids[0], first, 2), 0); // not byte-swapped
         }},
        {"GetActivityInfo",
         [](RelixHandle* h) {
             // One record asks for 416 + 6 = 422 bytes, or 0x01A6, so this is a case where the
             // high length byte in the block is not zero.
             return RelixGetActivityInfo(h, 0x0102, 1, activity_records, &u16a, &u8a);
         },
         with_sum(cat(cat(hex("00 00 01 A2"), zeros(416, {{0, 0x77}, {415, 0x88}})), zeros(2))),
         hex("F9 80 00 01 02 00 00 01 A6 00"),
         [] {
             // The length word 0x01A2 is 418, which is one record of 416 bytes plus 2.
             EXPECT_EQ(u16a, 1);
             EXPECT_EQ(activity_records[0], 0x77);
             // The last byte of the record shows that it was copied whole, starting behind the
             // 4-byte list head.
             EXPECT_EQ(activity_records[415], 0x88);
         }},
        {"GetFileId", [](RelixHandle* h) { return RelixGetFileId(h, 1, 2, 2, ids, &u16a, &u8a); },
         with_sum(hex("00 00 00 06 00 09 00 00 00 00")), hex("F0 60 00 01 02 00 00 00 0E 00"),
         [] { EXPECT_EQ(u16a, 1); }},

        // Bulk transfers.
        {"QueueSetOdd", [](RelixHandle* h) { return RelixQueueSet(h, 0x40, five, 5); }, none,
         hex("FC 60 00 40 00 05 05 00 08 00 01 02 03 04 05 00 00 00")},
        {"QueueSetEven", [](RelixHandle* h) { return RelixQueueSet(h, 0x40, five, 4); }, none,
         hex("FC 60 00 40 00 04 05 00 06 00 01 02 03 04 00 00")},
        {"QueueGet",
         [](RelixHandle* h) { return RelixQueueGet(h, 0x41, data_in, 8, &u16a, &u16b, &u8a); },
         cat(with_sum(hex("00 00 00 03 00 00 0A 0B 0C 00")), hex("AA BB CC")),
         hex("FC 60 00 41 00 00 04 00 12 00"),
         [] {
             // The reply has a 10-byte head with its own checksum, and the queue data follows
             // outside that sum. The count is at offset 2, the other two outputs at 6 and 8. The
             // block asks for the buffer size plus the head: 8 + 10 = 0x12.
             EXPECT_EQ(u16a, 3);
             EXPECT_EQ(u16b, 0x0A0B);
             EXPECT_EQ(u8a, 0x0C);
             EXPECT_EQ(data_in[2], 0xCC);
         }},
        {"RequestImageData",
         [](RelixHandle* h) {
             // The buffer size of 16 plus a 4-byte head gives the requested 0x14, and the activity
             // sets byte 2 and fills bytes 3 and 4.
             return RelixRequestImageData(h, 0x60, data_in, 16, 0x0102, &u8a, &u16a);
         },
         hex("80 00 00 05 01 02 03 04 05"), hex("D4 60 01 01 02 00 00 00 14 00"),
         [] {
             EXPECT_EQ(u8a, 0x80);
             // The device may send less than was asked for: the length at offset 2 says 5, and the
             // call succeeds although the buffer could take 16. This reply carries no checksum.
             EXPECT_EQ(u16a, 5);
             EXPECT_EQ(data_in[4], 5);
         }},
        {"TransferImageData",
         [](RelixHandle* h) { return RelixTransferImageData(h, 0x40, 1, five, 4, 0); }, none,
         hex("C5 40 00 00 00 00 01 00 04 00 01 02 03 04")},
        {"TransferImageDataActivity",
         [](RelixHandle* h) { return RelixTransferImageData(h, 0xA0, 0, five, 2, 0x0304); }, none,
         hex("C5 A0 01 03 04 00 00 00 02 00 01 02")},
        {"TransferSystemDataOdd",
         [](RelixHandle* h) { return RelixTransferSystemData(h, five, 3, 1); }, none,
         hex("E6 80 00 00 03 00 10 00 04 00 01 02 03 FA")},
        {"TransferSystemDataEven",
         [](RelixHandle* h) { return RelixTransferSystemData(h, five, 4, 0); }, none,
         hex("E6 80 00 00 04 00 00 00 06 00 01 02 03 04 00 F6")},
        {"RequestSystemData",
         [](RelixHandle* h) { return RelixRequestSystemData(h, data_in, 8, &u16a, &u8a); },
         hex("07 00 00 00 00 02 AB CD"), hex("E7 80 00 00 00 00 00 00 0E 00"),
         [] {
             // The length word is at offset 4 and the data starts at offset 6, again without a
             // checksum. Asking for 8 bytes therefore puts 8 + 6 = 0x0E into the block.
             EXPECT_EQ(u16a, 2);
             EXPECT_EQ(u8a, 7);
             EXPECT_EQ(data_in[1], 0xCD);
         }},
    };
}

} // namespace

// Runs the whole table on the fixture's one handle. A wrong byte or value is reported and the loop
// goes on to the next case.
TEST_F(RelixTest, EveryCommandSendsItsBytes) {
    setup_records();
    for (const Case& c : cases()) {
        // Adds the case's name to each failure below, as all cases share these lines.
        SCOPED_TRACE(c.name);
        script->exchanges.clear();
        // A reply that an earlier case left behind would otherwise answer this one.
        script->replies.clear();
        reply(0x0606, c.reply);
        EXPECT_EQ(c.call(h), RELIXERR_SUCCESS);
        // Has to hold before the first exchange is looked at. Exactly one also means that the
        // reply was accepted without a retry or a sense request.
        ASSERT_EQ(script->exchanges.size(), 1u);
        EXPECT_EQ(script->exchanges[0], c.expect);
        // Runs last, because the outputs it reads are filled by the call above.
        c.check();
    }
}
