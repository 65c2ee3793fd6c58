// FDXPacket builders and the accessors of the packet a channel holds.
#include "channelobj.h"

#include "corekit/byteorder.h"

#include <cstdio>
#include <cstring>

using namespace orvl::relaychannel;

namespace {

// Builds outgoing packets and reads or edits the one a channel holds. Builders fill an FxBlock
// that points at channel storage, or at this constant for the error packet, ready for FxDsWrite.
// Accessors work in place on the bytes FxDsRead stored, past the four-byte MessageID, and check
// the held length before they touch a field.
const uint8_t kErrorPacket[kErrorPacketSize] = {'F', 'X', 'E', 'R', 'R', 0, 0, 0};

// The one gate for the text fields: a shorter message, such as the 8-byte error packet, gives
// null, so the fixed offsets stay inside the buffer.
uint8_t* full_packet(IPC_OBJ* ch) {
    if (!ch || !ch->holding || ch->payload_length < kPacketSize)
        return nullptr;
    return ch->receive.data() + 4;
}

bool field_place(int field, uint32_t* offset, uint32_t* width) {
    switch (field) {
    case 1:
        *offset = kOffImage;
        *width = kPathField;
        return true;
    case 2:
        *offset = kOffName;
        *width = kTextField;
        return true;
    case 3:
        *offset = kOffOrigin;
        *width = kTextField;
        return true;
    case 4:
        *offset = kOffComment;
        *width = kTextField;
        return true;
    case 5:
        *offset = kOffSource;
        *width = kPathField;
        return true;
    default:
        return false;
    }
}

uint32_t load32(const uint8_t* p) {
    return orvl::corekit::load_le32(std::span<const uint8_t>(p, 4));
}

// A text field made safe to read: the last byte of the field is always NUL,
// so a sender that filled the field leaves no unterminated text behind.
void terminate_field(uint8_t* packet, uint32_t offset, uint32_t width) {
    // For the image path, offset 12 and width 260, this is byte 271, just before the source path
    // at 272.
    packet[offset + width - 1] = 0;
}

} // namespace

extern "C" {

int FxSetupDocToRasterize(IPC_OBJ* ch, const char* path, FxBlock* out) {
    if (!ch || !out)
        return 0;
    // Starts from zeros, so unset fields are empty and the copied path is terminated. It reuses
    // the channel's buffer, so a block from an earlier call no longer holds its packet.
    ch->out_packet.assign(kPacketSize, 0);
    std::span<uint8_t> pk(ch->out_packet);
    orvl::corekit::store_le32(pk, 0, kPacketSize);
    // The channel id travels as the reply tag; FxDocGetField gives it back as field 6 in
    // hexadecimal.
    orvl::corekit::store_le32(pk, kOffReplyTag, ch->channel_id);
    orvl::corekit::store_le32(pk, kOffVerb, DOC_TO_RASTERIZE);
    uint8_t* p = pk.data();
    if (path)
        std::memcpy(p + kOffImage, path, strnlen(path, kPathField - 1));
    out->size = kPacketSize;
    out->data = p;
    return 1;
}

void FxSetupErrorPacket(IPC_OBJ*, FxBlock* out) {
    if (!out)
        return;
    out->size = kErrorPacketSize;
    out->data = kErrorPacket;
}

uint32_t FxGetActionVerb(IPC_OBJ* ch) {
    // The verb fills bytes 8 to 11, so 12 bytes are enough here. An error packet has 8 and gives
    // NO_REQUEST, as does an empty channel.
    if (!ch || !ch->holding || ch->payload_length < 12)
        return NO_REQUEST;
    return load32(ch->receive.data() + 4 + kOffVerb);
}

int FxIsImgNameAvailable(IPC_OBJ* ch) {
    return ch && ch->holding && ch->payload_length >= 12 &&
           load32(ch->receive.data() + 4 + kOffVerb) == IMAGENAME_AVAILABLE;
}

int FxNumImgDocs(IPC_OBJ*) {
    return 1;
}

const char* FxDocGetField(IPC_OBJ* ch, int, int field) {
    uint8_t* p = full_packet(ch);
    if (!p)
        return nullptr;
    if (field == 6) {
        // Eight hexadecimal digits and the NUL fit the 9-byte block exactly. The next call for
        // field 6 overwrites it.
        std::snprintf(ch->tag_text.data(), ch->tag_text.size(), "%X", load32(p + kOffReplyTag));
        return ch->tag_text.data();
    }
    // These defaults stand when field_place does not know the number, so an unknown field reads as
    // the source path. FxDocSetField refuses such a number instead.
    uint32_t offset = kOffSource, width = kPathField;
    field_place(field, &offset, &width);
    terminate_field(p, offset, width);
    return reinterpret_cast<const char*>(p + offset);
}

int FxDocSetField(IPC_OBJ* ch, int, int field, const char* text) {
    uint8_t* p = full_packet(ch);
    uint32_t offset = 0, width = 0;
    if (!p || !field_place(field, &offset, &width))
        return 0;
    // Clearing the whole field removes the rest of a longer old text, and copying at most width -
    // 1 bytes keeps the final NUL. A null text empties the field.
    std::memset(p + offset, 0, width);
    if (text)
        std::memcpy(p + offset, text, strnlen(text, width - 1));
    return 1;
}

const void* FxDataReadGetField(IPC_OBJ* ch, int, int item) {
    if (!ch)
        return nullptr;
    switch (item) {
    case 1:
        std::snprintf(ch->item_text.data(), ch->item_text.size(), "1");
        return ch->item_text.data();
    case 2:
        std::snprintf(ch->item_text.data(), ch->item_text.size(), "%u",
                      ch->holding ? ch->payload_length : 0u);
        return ch->item_text.data();
    case 3:
        return ch->holding ? ch->receive.data() + 4 : nullptr;
    default:
        return nullptr;
    }
}

} // extern "C"
