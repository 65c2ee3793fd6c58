// The operations of modules that are not part of the engine yet.
#include "reqengine/not_available.h"

#include "reqengine/objrecord.h"
#include "reqengine/serverstate.h"

namespace orvl::reqengine {

namespace {

// The shortest request of each server-job opcode.
uint16_t minimum_length(uint16_t opcode) {
    switch (opcode) {
    case 25: // InitCopyData
        return 40;
    case 34: // InitCopyFolder
        return 28;
    case 36: // InitDeleteFolder
        return 20;
    case 39: // InitCopyDocument
        return 32;
    default: // the polls 32, 35, 37 and 40
        return 16;
    }
}

} // namespace

bool OpcodeNotAvailable(uint16_t opcode) {
    switch (opcode) {
    case 25:
    case 32:
    case 34:
    case 35:
    case 36:
    case 37:
    case 39:
    case 40:
        return true;
    default:
        return false;
    }
}

void AnswerNotAvailable(Call& c) {
    if (!GetRequestOfLength(c, minimum_length(c.opcode)))
        return;
    // The jobs that name an object take it by a handle of the asker.
    const bool takes_handle = c.opcode == 25 || c.opcode == 34 || c.opcode == 36 || c.opcode == 39;
    if (takes_handle && !ObjectFromHandle(c, c.u32(16)))
        return;
    SendStatusReply(c, ST_NOT_AVAILABLE);
}

uint16_t NextJobFor(uint32_t session, uint32_t, uint32_t*) {
    // An unregistered session is unknown to the scheduler; a registered one
    // finds no job waiting.
    return ClientRegistered(session) ? ST_NO_JOB : ST_SCHEDULER;
}

void ForwardJob(uint32_t, uint32_t) {}

} // namespace orvl::reqengine
