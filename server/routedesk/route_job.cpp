// Naming, times and filing of one job ready for the router.
#include "routedesk/router.h"

#include "osglue/ovtime.h"

#include <stdio.h>
#include <string.h>

#include <cctype>
#include <optional>
#include <string>

namespace orvl::routedesk {

namespace {

constexpr ObjectId kRoot = 0xFF000000u;
constexpr ObjectId kSystemInBox = 0x06000001u;
constexpr uint16_t kKeySize = 129;     // 128 characters and the terminator
constexpr uint16_t kCreatorText = 256; // 1027, terminator included
constexpr uint16_t kText = 256;        // 1301 copied into 1043

// Returns nullopt when the read fails, while a stored empty text comes back as an empty string.
// Callers rely on the difference: file_with_user fills in a creator that can't be read but leaves
// an empty one alone.
std::optional<std::string> read_text(NW_ObjObject& o, uint32_t attribute, uint16_t size) {
    std::string buf(size, '\0');
    if (o.ReadAttrStr(attribute, 0, size, buf.data()) != 0)
        return std::nullopt;
    // The last byte is overwritten so that strlen stops inside the buffer even if the read filled
    // it completely. At most size - 1 characters survive, 128 for a key.
    buf[size - 1] = '\0';
    buf.resize(strlen(buf.c_str()));
    return buf;
}

std::string without_white_space(const std::string& s) {
    std::string out;
    // isspace is undefined for negative values, which a plain char holds for bytes above 0x7F
    // where char is signed; hence the cast.
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out.push_back(c);
    return out;
}

// The result of the write is not looked at: if it fails, the job is routed without the new time.
void write_now(NW_ObjObject& o, uint32_t attribute) {
    CUTime t = GetCurrentCUTime();
    OvDatetime dt{};
    ConvertToOvDatetime(&dt, &t);
    uint8_t bytes[16];
    OvDatetimePack(&dt, bytes);
    o.WriteAttrStruct(attribute, 0, sizeof bytes, bytes);
}

// Tells whether the attribute can be read as a 16-byte struct; the time in it is not examined.
bool has_time(NW_ObjObject& o, uint32_t attribute) {
    uint8_t bytes[16];
    return o.ReadAttrStruct(attribute, 0, sizeof bytes, bytes) == 0;
}

// Folder type as a word; a dword is taken as well.
bool folder_type(NW_ObjObject& folder, uint16_t* type) {
    if (folder.ReadAttrWord(OVAID_FOLDER_TYPE, 0, type) == 0)
        return true;
    uint32_t wide = 0;
    // A dword above 0xFFFF is refused rather than cut down: 0x10003 would otherwise pass for type
    // 3.
    if (folder.ReadAttrDword(OVAID_FOLDER_TYPE, 0, &wide) == 0 && wide <= 0xFFFF) {
        *type = uint16_t(wide);
        return true;
    }
    return false;
}

// Calls `take(id)` for the children of a class, one id at a time, until it
// answers true; returns that id or 0.
template <class Take> ObjectId first_child(NW_ObjObject& parent, uint8_t cls, Take take) {
    // Once BeginEnum has succeeded, both ways out below go through EndEnum. `take` runs while the
    // enumeration on the parent is still open.
    if (parent.BeginEnum(cls) != 0)
        return 0;
    for (;;) {
        uint16_t flags = 0, returned = 0;
        uint32_t id = 0;
        if (parent.ReadEnum(1, &flags, nullptr, &returned, &id) != 0)
            break;
        // The id is offered before the end flag is tested, so a last child delivered together with
        // OBJ_ENUM_END is not missed.
        if (returned == 1 && take(ObjectId(id))) {
            parent.EndEnum();
            return id;
        }
        if (returned == 0 || (flags & OBJ_ENUM_END))
            break;
    }
    parent.EndEnum();
    return 0;
}

struct UserMatch {
    ObjectId id = 0;
    std::string name; // its 2000, as stored
};

// The first user whose attribute equals the key (white space removed from
// both when `strip`). An empty key matches nobody: a job without a
// sub-address or creator must not land with a user who has none either.
UserMatch find_user(ObjConn conn, const std::string& key, uint32_t user_attribute, bool strip) {
    UserMatch match;
    if (key.empty())
        return match;
    NW_ObjObject root(conn);
    if (root.Open(kRoot, OBJ_ACCESS_READ, 0) != 0)
        return match;
    first_child(root, OBJ_CLASS_USER, [&](ObjectId id) {
        NW_ObjObject user(conn);
        // A user that can't be opened, or whose attribute can't be read, is passed over and the
        // search goes on with the next.
        if (user.Open(id, OBJ_ACCESS_READ, 0) != 0)
            return false;
        auto value = read_text(user, user_attribute, kKeySize);
        if (!value)
            return false;
        // Just the stored value is stripped here; the key must arrive stripped, as file_with_user
        // sees to. A stored "12 34" then matches the key "1234".
        if ((strip ? without_white_space(*value) : *value) != key)
            return false;
        match.id = id;
        // A matching user without a readable name still counts as found, with an empty name.
        match.name = read_text(user, OVAID_USER_NOS_NAME, kKeySize).value_or("");
        return true;
    });
    return match;
}

ObjectId find_folder(ObjConn conn, ObjectId user_id, uint16_t wanted) {
    NW_ObjObject user(conn);
    if (user.Open(user_id, OBJ_ACCESS_READ, 0) != 0)
        return 0;
    return first_child(user, OBJ_CLASS_FOLDER, [&](ObjectId id) {
        NW_ObjObject folder(conn);
        uint16_t type = 0;
        return folder.Open(id, OBJ_ACCESS_READ, 0) == 0 && folder_type(folder, &type) &&
               type == wanted;
    });
}

// Files the job with the first user whose attribute matches the key.
// `recipient`: the key names the recipient (fixed text or sub-address).
ObjectId file_with_user(ObjConn conn, NW_ObjObject& job, std::string key, uint32_t user_attribute,
                        uint16_t wanted, bool strip, bool recipient) {
    // Stripping comes before the search, so a key of nothing but white space becomes empty and
    // matches nobody.
    if (strip)
        key = without_white_space(key);
    UserMatch user = find_user(conn, key, user_attribute, strip);
    if (user.id == 0)
        return 0;
    // Creator and recipient are written before the folder is looked for. They stay on the job when
    // this returns 0, and a further attempt by RouteJob reads the creator set here.
    if (!read_text(job, OVAID_CREATOR, kKeySize))
        job.WriteAttrStr(OVAID_CREATOR, 0, user.name.c_str());
    uint32_t creator_id = 0;
    if (job.ReadAttrDword(OVAID_CREATOR_ID, 0, &creator_id) != 0)
        job.WriteAttrDword(OVAID_CREATOR_ID, 0, user.id);
    if (recipient)
        job.WriteAttrStr(OVAID_RECIP_NAME, 0, user.name.c_str());

    ObjectId folder_id = find_folder(conn, user.id, wanted);
    if (folder_id == 0)
        return 0;
    // A job routed again (handed back to the router twice) may lie there
    // already; a move onto its own parent would be refused.
    if (job.GetParent() != folder_id && job.SetParent(folder_id) != 0)
        return 0;
    // The job has been filed by now, so a folder that can't be opened for writing costs the mark
    // but not the filing.
    NW_ObjObject folder(conn);
    if (folder.Open(folder_id, OBJ_ACCESS_WRITE, 0) == 0)
        folder.WriteAttrWord(4001, 0, 1); // the folder has new documents
    // Replaces the creation time RouteJob found or set earlier, so a sent fax carries the time it
    // was filed.
    if (wanted == DR_FOLDER_SENT_FAX)
        write_now(job, OVAID_CREATION_DATE_TIME);
    return folder_id;
}

ObjectId file_by_attribute(ObjConn conn, NW_ObjObject& job, uint32_t job_attribute,
                           uint32_t user_attribute, uint16_t wanted, bool strip, bool recipient) {
    auto key = read_text(job, job_attribute, kKeySize);
    if (!key)
        return 0;
    return file_with_user(conn, job, *key, user_attribute, wanted, strip, recipient);
}

void give_name(ObjConn conn, NW_ObjObject& job, uint32_t type) {
    if (type == DR_JOB_FAX_SENT) {
        if (auto text = read_text(job, OVAID_CREATOR_ID_TEXT, kCreatorText))
            job.WriteAttrStr(OVAID_GIVEN_NAME, 0, text->c_str());
        return;
    }
    if (type != DR_JOB_FAX_RECEIVED && type != DR_JOB_SCAN && type != DR_JOB_SCAN_FOR_USER)
        return;
    const bool fax = type == DR_JOB_FAX_RECEIVED;
    char prefix[kKeySize] = {};
    if (NW_ObjReadRscString(conn, fax ? DR_RSC_FAX_PREFIX : DR_RSC_SCAN_PREFIX, 0, sizeof prefix,
                            prefix) != 0)
        snprintf(prefix, sizeof prefix, "%s", "Untitled");
    prefix[sizeof prefix - 1] = '\0';
    const uint32_t counter_rsc = fax ? DR_RSC_FAX_COUNTER : DR_RSC_SCAN_COUNTER;
    uint32_t number = 0;
    // The number read names this job and the next one is stored: a counter at 7 gives
    // "Untitled0007" with the fallback prefix and leaves 8. Without a readable counter the low 24
    // bits of the job's id serve: 0x02000123 gives 291, hence "Untitled0291".
    if (NW_ObjReadRscDword(conn, counter_rsc, 0, &number) == 0)
        NW_ObjWriteRscDword(conn, counter_rsc, 0, number + 1);
    else
        number = job.GetId() & 0x00FFFFFFu;
    // Large enough for 128 prefix characters, the 10 digits of the largest number and the
    // terminator, 139 bytes of 145. %04u pads to four digits but doesn't cut longer numbers.
    char name[kKeySize + 16];
    snprintf(name, sizeof name, "%s%04u", prefix, number);
    job.WriteAttrStr(OVAID_GIVEN_NAME, 0, name);
}

} // namespace

// Names and dates the job first, then files it by type: a user's folder if a rule finds one,
// otherwise the system In Box.
RouteResult RouteJob(ObjConn conn, NW_ObjObject& job, bool standalone) {
    RouteResult result;
    uint32_t type = 0;
    if (job.ReadAttrDword(OVAID_JOB_TYPE, 0, &type) != 0)
        type = 0; // no type: nobody's rule takes it, the system In Box does

    give_name(conn, job, type);
    if (!has_time(job, OVAID_CREATION_DATE_TIME))
        write_now(job, OVAID_CREATION_DATE_TIME);
    if (!has_time(job, OVAID_MODIFY_DATE_TIME))
        write_now(job, OVAID_MODIFY_DATE_TIME);
    if (type == DR_JOB_FAX_RECEIVED) {
        if (auto station = read_text(job, OVAID_CONNECTION_ID, kText))
            job.WriteAttrStr(1043, 0, station->c_str());
    }

    ObjectId folder = 0;
    switch (type) {
    case DR_JOB_PRINT:
    case DR_JOB_PRINT_STREAM:
        // Print jobs return here, ahead of the In Box fallback below, so they are named and moved
        // nowhere.
        result.filed = Filed::InPlace;
        return result;
    case DR_JOB_FAX_SENT:
        folder = file_by_attribute(conn, job, OVAID_CREATOR, OVAID_USER_NOS_NAME,
                                   DR_FOLDER_SENT_FAX, false, false);
        break;
    case DR_JOB_FAX_RECEIVED:
        // On a standalone server the local user comes first; the sub-address is tried when that
        // user or the In Box folder isn't found, or the move fails.
        if (standalone)
            folder = file_with_user(conn, job, kLocalUserName, OVAID_USER_NOS_NAME,
                                    DR_FOLDER_IN_BOX, false, true);
        if (folder == 0)
            folder = file_by_attribute(conn, job, OVAID_FAX_SUB_ADDRESS, OVAID_FAX_SUB_ADDRESS,
                                       DR_FOLDER_IN_BOX, true, true);
        break;
    case DR_JOB_SCAN_FOR_USER:
        folder = file_by_attribute(conn, job, OVAID_SCAN_USER_NAME, OVAID_USER_NOS_NAME,
                                   DR_FOLDER_SCAN, false, false);
        // The creator is the second choice, used when the scan user name is missing, matches
        // nobody or leads to no usable folder.
        if (folder == 0)
            folder = file_by_attribute(conn, job, OVAID_CREATOR, OVAID_USER_NOS_NAME,
                                       DR_FOLDER_SCAN, false, false);
        break;
    case DR_JOB_SCAN:
        folder = file_by_attribute(conn, job, OVAID_CREATOR, OVAID_USER_NOS_NAME, DR_FOLDER_SCAN,
                                   false, false);
        break;
    default:
        break;
    }
    // A job already in the system In Box counts as filed there without a move. If the move fails,
    // the result goes back with its initial values.
    if (folder != 0) {
        result.filed = Filed::UserFolder;
        result.folder = folder;
    } else if (job.GetParent() == kSystemInBox || job.SetParent(kSystemInBox) == 0) {
        result.filed = Filed::SystemInBox;
        result.folder = kSystemInBox;
    }
    return result;
}

} // namespace orvl::routedesk
