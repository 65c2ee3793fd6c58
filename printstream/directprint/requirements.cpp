// Reading a job's cartridge and paper source from its first block: the
// start-job packet of a print stream, or the printer commands ESC ( letter
// length body.
#include "directprint/requirements.h"

#include "directprint/dplog.h"

#include "corekit/byteorder.h"
#include "osglue/debuglog.h"
#include "streamreader/streamreader.h"

#include <algorithm>

namespace orvl::directprint {
namespace {

// Works out the ink cartridge and paper source a job needs from its leading bytes.
// ReadRequirements picks one of three readers by device type alone; the bytes are not used to
// recognise the format. The print stream reader feeds the block to the PSF parser and gets the
// paper source through the OnStartJob callback. The two command readers share WalkCommands and
// pass it a lambda that collects values and returns false once it has enough. The collected values
// are locals of each reader, so none carry over to the next job.
const char* CassetteName(uint32_t c) {
    switch (c) {
    case CASSETTE_DEFAULT:
        return "CASSETTE_DEFAULT";
    case CASSETTE_ASF:
        return "CASSETTE_ASF";
    case CASSETTE_MANUAL:
        return "CASSETTE_MANUAL";
    default:
        return "CASSETTE_CASSETTE_FRONT";
    }
}

// Reaches OnStartJob through the parser's user pointer. The initial ASF is what remains when no
// start-job packet is parsed.
struct StreamState {
    LogHandle log = LOG_HANDLE_OFF;
    uint32_t paperSource = CASSETTE_ASF;
};

void OnStartJob(void* user, const QRNSetting* b) {
    auto* s = static_cast<StreamState*>(user);
    LogPrintf(s->log, "CallBack: JobStart... ");
    LogPrintf(s->log, "QRNSetting: ");
    // Setting ids count from 1 and the value array from 0, hence the - 1 in these lookups.
    LogPrintf(s->log, "    ResHoriz (dpi) = %ld", long(b->value[PSF_ID_XRES - 1]));
    LogPrintf(s->log, "    ResVert (dpi) = %ld", long(b->value[PSF_ID_YRES - 1]));
    LogPrintf(s->log, "    ImageWidth = %ld", long(b->value[PSF_ID_WIDTH - 1]));
    LogPrintf(s->log, "    ImageHeight = %ld", long(b->value[PSF_ID_HEIGHT - 1]));
    LogPrintf(s->log, "    DataFormat = 0x0%lx", long(b->value[PSF_ID_DATA_FORMAT - 1]));
    LogPrintf(s->log, "    PaperSource = 0x0%lx", long(b->value[PSF_ID_PAPER_SOURCE - 1]));
    LogPrintf(s->log, "    PrintQuality = 0x0%lx", long(b->value[PSF_ID_QUALITY - 1]));
    // The stream numbers its sources differently from the CASSETTE codes: 1 is manual and 2 is ASF
    // here, while CASSETTE_ASF is 1 and CASSETTE_MANUAL is 2. The value must therefore be mapped,
    // not copied.
    const uint32_t source = b->value[PSF_ID_PAPER_SOURCE - 1];
    switch (source) {
    case 0:
        s->paperSource = CASSETTE_DEFAULT;
        break;
    case 1:
        s->paperSource = CASSETTE_MANUAL;
        break;
    case 2:
        s->paperSource = CASSETTE_ASF;
        break;
    case 3:
        s->paperSource = CASSETTE_CASSETTE_FRONT;
        break;
    default:
        LogPrintf(s->log, "Unexpected cassette type seen: 0x%x, setting ASF", source);
        s->paperSource = CASSETTE_ASF;
    }
}

// Reports ok even if the parser cannot start or stops early; the source is then the last one
// OnStartJob stored, or ASF. The cartridge is fixed, not read from the stream.
Requirements FromPrintStream(std::span<const uint8_t> block) {
    StreamState s;
    s.log = LogOpen("DIRECTPRINT_PSF");
    LogPrintf(s.log, "PSF_PrintOpen... ");
    PSFParser* parser = nullptr;
    if (!PSFParseInit(&parser, &s, OnStartJob, nullptr, nullptr, nullptr, nullptr)) {
        LogPrintf(s.log, "PSFParseInit failed.");
    } else {
        size_t at = 0;
        while (at < block.size()) {
            uint32_t used = 0, error = 0;
            // The parser takes a 32-bit length, so a larger block goes in as pieces of at most 1
            // << 30 bytes.
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block.size() - at, 1u << 30));
            if (!PSFParseStream(parser, block.data() + at, n, &used, &error)) {
                LogPrintf(s.log, "PSFParseStream failed with error %d", int(error));
                break;
            }
            // A call that succeeds but consumes nothing would otherwise repeat for ever.
            if (used == 0)
                break;
            at += used;
        }
        PSFParseShutdown(&parser);
    }
    LogClose(s.log);
    return {true, INK_CARTRIDGE_BLACK, s.paperSource};
}

// One printer command ESC ( letter: its body, when it lies wholly in the block.
struct Command {
    uint8_t letter;
    // A view into the caller's block, valid only as long as that block is.
    std::span<const uint8_t> body;
};

// Walks the block: at ESC ( a command of 5 + length bytes, else one byte on.
// Returns false when a command's body runs past the block.
template <class F> void WalkCommands(std::span<const uint8_t> b, bool logParen, F&& onCommand) {
    size_t i = 0;
    while (i < b.size()) {
        if (b[i] != 0x1B || i + 1 >= b.size() || b[i + 1] != 0x28) {
            ++i;
            continue;
        }
        if (logParen)
            DpLog(3, "Found right parenthesis");
        if (i + 5 > b.size())
            return; // the command's head is cut short
        // The length is stored low byte first. In 1B 28 6C 01 00 14 it is 1, so the body is the
        // single byte 14 and the walk resumes 6 bytes on.
        const size_t length = corekit::load_le16(b, i + 3);
        if (i + 5 + length > b.size())
            return; // the body runs past the block
        if (!onCommand(Command{b[i + 2], b.subspan(i + 5, length)}))
            return;
        // Stepping over the whole body keeps a 1B 28 inside the data from being taken for a
        // command.
        i += 5 + length;
    }
}

// Starts out ok with colour ink and the default source, so a block without these commands still
// succeeds. The walk ends early once c, t and l have all counted; until then a later command
// overrides an earlier one.
Requirements FromWeCommands(std::span<const uint8_t> block) {
    Requirements r{true, INK_CARTRIDGE_COLOR, CASSETTE_DEFAULT};
    bool haveC = false, haveT = false, haveL = false, colour = true;
    uint32_t ink = 0;
    WalkCommands(block, false, [&](const Command& c) {
        if (c.letter == 0x63 && !c.body.empty()) {
            DpLog(3, "Got ESC(c");
            // One byte holds both values: 0x30 is model 3, mode 0, which means colour, and 0x31 is
            // model 3, mode 1, which means black only. Any mode but 0 counts as black, while a
            // model other than 1 or 3 changes nothing.
            const uint32_t model = c.body[0] >> 4, mode = c.body[0] & 0x0F;
            if (model == 1 || model == 3) {
                haveC = true;
                if (mode == 0) {
                    colour = true;
                    DpLog(3, "Printing in color mode ");
                } else {
                    colour = false;
                    if (mode == 1)
                        DpLog(3, "Printing with black only ");
                    else
                        DpLog(3,
                              "Unexpected print_color value: 0x%x, returning color printing = "
                              "FALSE",
                              mode);
                }
            } else {
                DpLog(3, "Ignoring model id: %d", int(model));
            }
        } else if (c.letter == 0x6C && !c.body.empty()) {
            DpLog(3, "Got ESC(l");
            const uint32_t cmd = c.body[0];
            DpLog(3, "Paper Source Cmd = 0x%x", cmd);
            // Set before the value is checked, so an unexpected source also counts as found and
            // settles on the default.
            haveL = true;
            if ((cmd >> 4) != 1 && (cmd >> 4) != 3) {
                DpLog(3, "Got HighNibble of Paper Source as 0x%x, expected 3. ", cmd >> 4);
                DpLog(3, "Continuing with CASSETTE_DEFAULT.");
                r.paperSource = CASSETTE_DEFAULT;
            } else {
                // For example, 0x14 passes the test above with high nibble 1, and its low nibble 4
                // selects ASF.
                switch (cmd & 0x0F) {
                case 0:
                case 1:
                    r.paperSource = CASSETTE_MANUAL;
                    break;
                case 4:
                case 5:
                    r.paperSource = CASSETTE_ASF;
                    break;
                case 8:
                case 9:
                    r.paperSource = CASSETTE_CASSETTE_FRONT;
                    break;
                case 15:
                    r.paperSource = CASSETTE_DEFAULT;
                    break;
                default:
                    DpLog(3, "Unexpected Paper source: 0x%x. returning CASSETTE_DEFAULT",
                          cmd & 0x0F);
                    r.paperSource = CASSETTE_DEFAULT;
                }
            }
            DpLog(3, "Paper source = %s", CassetteName(r.paperSource));
        } else if (c.letter == 0x74 && c.body.size() >= 3) {
            DpLog(3, "Got ESC(t");
            ink = c.body[2];
            DpLog(3, "inkType: 0x%x", ink);
            if (ink == 0) {
                DpLog(3, "inkType set to 0. Ignore inktype.");
            } else {
                haveT = true;
                // Bit 0x80 affects only this log line; the cartridge choice below looks at bits 1,
                // 2 and 8.
                DpLog(3, (ink & 0x80) ? "Print data by optimzer head "
                                      : "Print data automatically with CMYK");
                DpLog(3, "Ink characteristics: ");
                switch (ink & 0x7F) {
                case 1:
                    DpLog(3, "normal ");
                    break;
                case 2:
                    DpLog(3, "photo ");
                    break;
                case 4:
                    DpLog(3, "photo and normal ink like Q37 ");
                    break;
                case 8:
                    DpLog(3, "multidrop ");
                    break;
                default:
                    DpLog(3, "Unknown: (0x%x) ", ink);
                }
            }
        }
        // Tested after every command because c and t may arrive in either order, and l before or
        // after them.
        if (haveC && haveT) {
            if (colour) {
                // The test for both bits has to come first, or the photo branch would catch this
                // case. In colour mode 0x0A gives multidrop photo, 0x88 multidrop colour and 0x04
                // plain colour.
                if ((ink & 2) && (ink & 8)) {
                    r.cartridge = INK_CARTRIDGE_MULTIDROP_PHOTO;
                    DpLog(3, "Multidrop photo ink required. (INK_CARTRIDGE_MULTIDROP_PHOTO)");
                } else if (ink & 2) {
                    r.cartridge = INK_CARTRIDGE_PHOTOCOLOR;
                    DpLog(3, "Photo color ink required. (INK_CARTRIDGE_PHOTOCOLOR)");
                } else if (ink & 8) {
                    r.cartridge = INK_CARTRIDGE_MULTIDROP_COLOR;
                    DpLog(3, "Multidrop color ink required. (INK_CARTRIDGE_MULTIDROP_COLOR)");
                } else {
                    r.cartridge = INK_CARTRIDGE_COLOR;
                    DpLog(3, "Normal color ink required. (INK_CARTRIDGE_COLOR)");
                }
            } else if (ink & 1) {
                r.cartridge = INK_CARTRIDGE_BLACK;
                DpLog(3, "Black ink required. (INK_CARTRIDGE_BLACK)");
            } else {
                // Black mode without bit 1, for example ink 2.
                r.cartridge = INK_CARTRIDGE_PHOTOBLACK;
                DpLog(3, "Photo black ink required. (INK_CARTRIDGE_PHOTOBLACK)");
            }
            if (haveL) {
                DpLog(3, "Found InkCartridge type & paper source, returning ... ");
                return false;
            }
        }
        return true;
    });
    return r;
}

Requirements FromOtherCommands(std::span<const uint8_t> block) {
    // Starts as failed, unlike FromWeCommands: here both commands have to be found.
    Requirements r{false, INK_CARTRIDGE_UNKNOWN, CASSETTE_DEFAULT};
    bool haveM = false, haveL = false;
    WalkCommands(block, true, [&](const Command& c) {
        if (c.letter == 0x6D && !c.body.empty()) {
            const uint32_t v = c.body[0];
            // dw is the byte in the command and dsa the cartridge code, and the two do not match:
            // dw 2 is colour, whose code is 3, and dw 3 is black, whose code is 2. Bytes 0 and 16
            // give an unknown cartridge yet count as found.
            static const struct {
                uint32_t dw, dsa;
                const char* name;
            } kInk[] = {{2, INK_CARTRIDGE_COLOR, "COLOR"},
                        {3, INK_CARTRIDGE_BLACK, "BLACK"},
                        {4, INK_CARTRIDGE_PHOTOCOLOR, "PHOTOCOLOR"},
                        {5, INK_CARTRIDGE_MULTIDROP_COLOR, "MULTIDROP_COLOR"},
                        {6, INK_CARTRIDGE_MULTIDROP_PHOTO, "MULTIDROP_PHOTO"},
                        {0, INK_CARTRIDGE_UNKNOWN, "UNKNOWN"},
                        {16, INK_CARTRIDGE_UNKNOWN, "UNKNOWN"}};
            bool known = false;
            for (const auto& k : kInk)
                if (k.dw == v) {
                    DpLog(3, "Converting dwInk %s to DsaInk %s", k.name, k.name);
                    r.cartridge = k.dsa;
                    haveM = known = true;
                }
            if (!known)
                DpLog(3, "Unexpected ink cartridge type found in ESCm command: 0x%x", v);
        } else if (c.letter == 0x6C && !c.body.empty()) {
            const uint32_t v = c.body[0];
            // The whole byte is compared here, not its nibbles. A value outside 16, 17 and 20
            // leaves haveL alone, so a later l command can still supply the source.
            if (v == 16 || v == 17) {
                r.paperSource = CASSETTE_MANUAL;
                haveL = true;
            } else if (v == 20) {
                r.paperSource = CASSETTE_ASF;
                haveL = true;
            } else {
                DpLog(3, "Unexpected paper source found in ESCl command: 0x%x", v);
            }
        }
        return !(haveM && haveL);
    });
    // The block 1B 28 6D 01 00 03 1B 28 6C 01 00 14 gives black, ASF and ok. If one command is
    // missing, r keeps what the other supplied but ok stays false.
    r.ok = haveM && haveL;
    return r;
}

} // namespace

Requirements ReadRequirements(uint32_t deviceType, std::span<const uint8_t> block) {
    switch (deviceType) {
    case DEVICE_XD_RM:
    case DEVICE_XD_HQ:
        return FromPrintStream(block);
    case DEVICE_XD_WE:
    case DEVICE_XD_SVU:
        return FromWeCommands(block);
    case DEVICE_XD_TA1:
    case DEVICE_XD_TA3:
    case DEVICE_XD_TA4:
    case DEVICE_XD_SV1:
    case DEVICE_XD_SV2:
        return FromOtherCommands(block);
    default:
        DpLog(1, "Got invalid type of device connected: (0x%lx)\n", long(deviceType));
        // An empty Requirements has ok false but still names colour and the default source, so ok
        // must be checked before the other fields are used.
        return {};
    }
}

} // namespace orvl::directprint
