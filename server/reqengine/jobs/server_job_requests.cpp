// The object-protocol requests of the server jobs: start (25, 34, 36, 39)
// and poll (32, 35, 37, 40), field by field.
#include "corekit/byteorder.h"
#include "reqengine/jobs/jobs_internal.h"
#include "reqengine/jobs/serverjobs.h"

#include "osglue/boundary.h"

#include <new>

namespace orvl::reqengine::jobs {
namespace {

// Turns the packet of a server-job request into a call of a start or poll function and builds the
// reply from the answer. HandleServerJobRequest reads the opcode, checks the length that opcode
// needs, then loads the little-endian fields that follow the header. A start only queues work, so
// its reply is a bare header; a poll that succeeds adds the job's status and, for copies of
// folders and documents, the new id. The answered status says whether the request worked, while a
// failed job shows up only in the reply's status field.
constexpr size_t kHeader = 16;

// The zeroed header is written even on an error, so the engine has 16 bytes to fill in whatever
// the status is.
uint16_t status_only(std::vector<uint8_t>* reply, uint16_t status) {
    reply->assign(kHeader, 0);
    return status;
}

} // namespace

// Must list the same opcodes as the switch in HandleServerJobRequest, which answers JST_MALFORMED
// to others.
bool IsServerJobOpcode(uint16_t opcode) {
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

uint16_t HandleServerJobRequest(uint32_t session, std::span<const uint8_t> packet,
                                std::vector<uint8_t>* reply) {
    return orvl::osglue::guarded(
        [&]() -> uint16_t {
            if (packet.size() < kHeader)
                return status_only(reply, JST_MALFORMED);
            const uint8_t* p = packet.data();
            // The opcode is the last two bytes of the header, 14 and 15, hence the length check
            // before this read.
            const uint16_t opcode = corekit::load_le16({p, 16}, 14);
            // A minimum, not an exact length: bytes after the last field are ignored. Each start
            // case asks for the end of its last field, so 40 covers six words at offsets 16 to 36.
            auto need = [&](size_t n) { return packet.size() >= n; };
            switch (opcode) {
            case 25: // InitCopyData
                if (!need(40))
                    return status_only(reply, JST_MALFORMED);
                return status_only(reply, StartCopyData(session, corekit::load_le32({p, 20}, 16),
                                                        corekit::load_le32({p, 24}, 20),
                                                        corekit::load_le32({p, 28}, 24),
                                                        corekit::load_le32({p, 32}, 28),
                                                        corekit::load_le32({p, 36}, 32),
                                                        corekit::load_le32({p, 40}, 36)));
            case 34: // InitCopyFolder
                if (!need(28))
                    return status_only(reply, JST_MALFORMED);
                return status_only(reply, StartCopyFolder(session, corekit::load_le32({p, 20}, 16),
                                                          corekit::load_le32({p, 24}, 20),
                                                          corekit::load_le32({p, 28}, 24)));
            case 36: // InitDeleteFolder
                if (!need(20))
                    return status_only(reply, JST_MALFORMED);
                return status_only(reply,
                                   StartDeleteFolder(session, corekit::load_le32({p, 20}, 16)));
            case 39: // InitCopyDocument
                if (!need(32))
                    return status_only(reply, JST_MALFORMED);
                return status_only(reply,
                                   StartCopyDocument(session, corekit::load_le32({p, 20}, 16),
                                                     corekit::load_le32({p, 24}, 20),
                                                     corekit::load_le32({p, 28}, 24),
                                                     corekit::load_le32({p, 32}, 28)));
            // Polls carry no fields, so the header check is enough. The two replies have the same
            // form, a status word at offset 16.
            case 32:   // IsCopyDataComplete
            case 37: { // IsDeleteFolderComplete
                JobPoll s;
                const uint16_t st =
                    opcode == 32 ? PollCopyData(session, &s) : PollFolderJob(session, &s);
                if (st != JST_OK)
                    return status_only(reply, st);
                reply->assign(18, 0);
                corekit::store_le16({reply->data() + 16, 2}, 0, s.status);
                return JST_OK;
            }
            // The status comes first and the id follows unaligned at 18. Status 3 with id
            // 0x01020304 gives the bytes 03 00 04 03 02 01 from offset 16.
            case 35: { // IsCopyFolderComplete
                JobPoll s;
                const uint16_t st = PollFolderJob(session, &s);
                if (st != JST_OK)
                    return status_only(reply, st);
                reply->assign(22, 0);
                corekit::store_le16({reply->data() + 16, 2}, 0, s.status);
                corekit::store_le32({reply->data() + 18, 4}, 0,
                                    s.status == JOB_DONE ? s.new_id : 0);
                return JST_OK;
            }
            // The order is the reverse of opcode 35: id at 16, status at 20. The same values give
            // 04 03 02 01 03 00, so the two cases can not share their code.
            case 40: { // IsCopyDocumentComplete
                JobPoll s;
                const uint16_t st = PollCopyDocument(session, &s);
                if (st != JST_OK)
                    return status_only(reply, st);
                reply->assign(22, 0);
                corekit::store_le32({reply->data() + 16, 4}, 0, s.new_id);
                corekit::store_le16({reply->data() + 20, 2}, 0, s.status);
                return JST_OK;
            }
            default:
                return status_only(reply, JST_MALFORMED);
            }
        },
        [&] {
            // Clearing needs no memory, unlike status_only, so this reply is empty and has no
            // header bytes.
            reply->clear();
            return JST_NO_MEMORY;
        });
}

} // namespace orvl::reqengine::jobs
