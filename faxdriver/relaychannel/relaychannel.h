// relaychannel: named one-way message slots between the processes of one
// instance, carrying fax requests (FDXPacket) to the fax redirector and its
// answers back to a waiting requester; the redirector's process control and
// the relay log.
//
// A slot is a localsock datagram socket; its name and port live in a table
// of six entries shared by every process of the instance (a file in run/
// mapped by all, under a process-shared robust mutex). One message is one
// datagram: u16 L (little-endian), u32 MessageID (the writer's tick), then
// L - 4 payload bytes (a 724-byte request or an 8-byte error packet).
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

extern "C" {

// FxDsEstablish flags.
#define FXDS_CLIENT 0x00000001u
#define FXDS_SERVER 0x00000002u
#define FXDS_SEND_ONLY 0x40000000u
#define FXDS_NOTIFY 0x20000000u

// Action verbs of an FDXPacket.
#define IMAGENAME_AVAILABLE 1u
#define NO_REQUEST 2u
#define DOC_TO_RASTERIZE 3u

// The channel object. Fields a reader may use directly: the held payload
// and its length (valid until the next FxDsRead, FxDsReleaseReceive or
// FxDsShut).
struct IPC_OBJ;

// A block handed to FxDsWrite: size and bytes (owned by the channel that
// made it, valid until that channel's next builder call or FxDsShut).
struct FxBlock {
    uint32_t size;
    const uint8_t* data;
};

IPC_OBJ* FxDsEstablish(uint32_t flags, const char* name);
int FxDsWrite(IPC_OBJ* channel, uint32_t length, const void* data);
int FxIsDataToBeRead(IPC_OBJ* channel);
int FxDsRead(IPC_OBJ* channel);
int FxDsShut(IPC_OBJ* channel);
// Drops the message the channel holds (what a reader does after handling it).
void FxDsReleaseReceive(IPC_OBJ* channel);

// Packet builders and accessors.
int FxSetupDocToRasterize(IPC_OBJ* channel, const char* path, FxBlock* out);
void FxSetupErrorPacket(IPC_OBJ* channel, FxBlock* out);
uint32_t FxGetActionVerb(IPC_OBJ* channel);
int FxIsImgNameAvailable(IPC_OBJ* channel);
int FxNumImgDocs(IPC_OBJ* channel);
// Fields 1-5 point into the held packet; field 6 (the reply tag as "%lX")
// into a 9-byte block of the channel. Null without a full packet.
const char* FxDocGetField(IPC_OBJ* channel, int doc, int field);
int FxDocSetField(IPC_OBJ* channel, int doc, int field, const char* text);
// Item 1 "1", item 2 the held length in decimal (9-byte blocks of the
// channel), item 3 the held payload.
const void* FxDataReadGetField(IPC_OBJ* channel, int doc, int item);

// Redirector process control.
int FxDsDoSetup(void);
int FxDsDoCleanup(void);

// Relay log.
intptr_t FxDbgOpen(const char* module);
void FxDbgOutputStg(const char* text);
int FxDbgClose(void);
void FxRDbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void FxSimRDbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // extern "C"

namespace orvl::relaychannel {

inline constexpr uint32_t kPacketSize = 724;
inline constexpr uint32_t kErrorPacketSize = 8;
inline constexpr uint32_t kMaxFrameLength = 4 + kPacketSize; // L
inline constexpr int kSlotCount = 6;
inline constexpr const char* kSlotPrefix = "\\\\.\\mailslot\\";
inline constexpr const char* kRedirectorSlot = "relaydesk.mso";
inline constexpr const char* kRedirectorTitle = "Fax Re-director";
inline constexpr const char* kRedirectorClass = "Fax Redirector";
inline constexpr const char* kRedirectorProgram = "relaydesk";
inline constexpr uint32_t kNotifyMsg = 1369; // RelaydeskNotifyMsg
inline constexpr uint32_t kSlotTimeoutMs = 180000;
inline constexpr int kProcessWaitMs = 10000;

// Packet field offsets and widths.
inline constexpr uint32_t kOffReplyTag = 4, kOffVerb = 8, kOffImage = 12, kOffSource = 272,
                          kOffName = 532, kOffComment = 596, kOffOrigin = 660;
inline constexpr uint32_t kPathField = 260, kTextField = 64;

// Texts shown by the channel; without a GUI the hook is unset and the text
// becomes a log line.
using PromptHook = std::function<void(const std::string& text)>;
void set_prompt_hook(PromptHook hook);

// The tick source of MessageID, channel ids and time-outs (the process
// clock by default); tests set a fixed one. Null restores the default.
void set_tick_source(std::function<uint32_t()> source);

// The channel's own fields, for the redirector and tests.
uint32_t channel_id(const IPC_OBJ* channel);
const char* reply_slot_name(const IPC_OBJ* channel);
const char* server_slot_name(const IPC_OBJ* channel);
bool owns_slot(const IPC_OBJ* channel);
// The descriptor to watch for a waiting message, -1 when none.
int readiness_fd(const IPC_OBJ* channel);
const uint8_t* held_payload(const IPC_OBJ* channel, uint32_t* length);

// Path of the redirector program (bin/ beside this library's lib/); tests
// may name another.
std::string redirector_program();
void set_redirector_program(const std::string& path);

// Whether a redirector of this instance runs (it holds run/relaydesk.lock).
bool redirector_running();
// Takes run/relaydesk.lock for the life of the process: false when another
// process holds it.
bool claim_redirector_lock();

// Clears entries whose owner process has ended; answers how many.
int free_dead_slots();

// The instance folder a user's redirector serves, named by the file
// "orvella-redirector" in the user's runtime folder, so that a program the
// system starts for that user (the fax backend) finds it. Written (mode
// 0600, replaced whole) by a redirector of a named instance folder;
// withdrawn when it still names that folder. The reader takes it only when
// the file and the folder are the calling user's own.
inline constexpr const char* kInstancePointer = "orvella-redirector";
bool publish_instance(const std::string& runtime, const std::string& home);
void withdraw_instance(const std::string& runtime, const std::string& home);
std::string published_instance(const std::string& runtime);

} // namespace orvl::relaychannel
