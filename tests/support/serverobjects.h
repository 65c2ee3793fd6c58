// Server-side helpers for tests that drive the document server through the
// object API as a desktop client does: a bounded wait on a condition, a
// little-endian dword, reading an object's attributes and page data,
// registering the connection with the scheduler and feeding a stream job.
// Programs that include this link remoteobj.
#pragma once

#include "remoteobj/remoteobj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orvltest {

// Polls `pred` until it holds or `real_ms` of real time have passed.
inline bool eventually(const std::function<bool()>& pred, int real_ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

inline std::vector<uint8_t> le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// A dword attribute of an open object, or -1.
inline int64_t handle_u32(OBJ_CONN_HANDLE desk, ObjectHandle h, uint32_t attr, uint32_t index = 0) {
    uint8_t b[4] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    if (NW_OVObjReadAttribute(desk, h, attr, index, 4, &type, &len, b) != 0 || len != 4)
        return -1;
    return int64_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
}

// A dword attribute of the object with this id, or -1.
inline int64_t object_u32(OBJ_CONN_HANDLE desk, uint32_t object, uint32_t attr,
                          uint32_t index = 0) {
    ObjectHandle h = 0;
    if (NW_OVObjOpenObject(desk, &h, 2, OBJ_CLASS_ANY, object, 0, 1, 0) != 0)
        return -1;
    const int64_t v = handle_u32(desk, h, attr, index);
    NW_OVObjCloseObject(desk, h);
    return v;
}

// A text attribute of the object with this id ("<no object>", "<missing>").
inline std::string object_text(OBJ_CONN_HANDLE desk, uint32_t object, uint32_t attr) {
    ObjectHandle h = 0;
    if (NW_OVObjOpenObject(desk, &h, 2, OBJ_CLASS_ANY, object, 0, 1, 0) != 0)
        return "<no object>";
    char b[256] = {};
    uint8_t type = 0;
    uint16_t len = 0;
    const uint16_t rc = NW_OVObjReadAttribute(desk, h, attr, 0, sizeof b - 1, &type, &len, b);
    NW_OVObjCloseObject(desk, h);
    return rc == 0 ? std::string(b) : "<missing>";
}

// Registers the connection as a desktop client (client type 2), so that the
// jobs it files and closes are handed to the scheduler.
inline void register_desk(OBJ_CONN_HANDLE desk) {
    ObjectHandle session = 0;
    ASSERT_EQ(0, NW_OVObjOpenObject(desk, &session, 1, OBJ_CLASS_CLIENT, 0, 0, 3, 0));
    auto two = le32(2);
    ASSERT_EQ(0, NW_OVObjWriteAttribute(desk, session, 1, OV_TYPE_DWORD, 100, 0, 4, two.data()));
}

// Starts the object API as a desktop client, connects to the server (asked
// again while it is still starting) and registers the connection (*desk).
inline void connect_desk(OBJ_CONN_HANDLE* desk) {
    ASSERT_EQ(0, NW_OVObjInitialize(2));
    uint16_t rc = 0xFFFF;
    ASSERT_TRUE(eventually([&] { return (rc = NW_OVObjConnectServer(desk)) == 0; }))
        << "connect: " << rc;
    ASSERT_NO_FATAL_FAILURE(register_desk(*desk));
}

// Opens a new document in the Out Box, as a desktop client files a job;
// its handle, and its id in *id.
inline ObjectHandle open_outbox_document(OBJ_CONN_HANDLE desk, ObjectId* id) {
    ObjectHandle h = 0;
    EXPECT_EQ(0, NW_OVObjOpenObject(desk, &h, 1, OBJ_CLASS_DOCUMENT, 0, 0, 15, 0));
    EXPECT_EQ(0, NW_OVObjGetId(desk, h, id));
    EXPECT_EQ(0, NW_OVObjSetParent(desk, h, OBJID_OUT_BOX));
    return h;
}

// Writes page `page` (from 1) of an open document: its page record (a
// one-bit page of `width` by `height` pixels) and its packed rows as page
// data (type 64).
inline void write_bilevel_page(OBJ_CONN_HANDLE desk, ObjectHandle h, uint32_t page, uint32_t width,
                               uint32_t height, const std::vector<uint8_t>& bits) {
    std::vector<uint8_t> rec;
    for (uint32_t f : {2u, 2u, width, height, 1u, 1u}) {
        auto b = le32(f);
        rec.insert(rec.end(), b.begin(), b.end());
    }
    EXPECT_EQ(0, NW_OVObjWriteAttribute(desk, h, 1, OV_TYPE_STRUCT, 1012, page, 24, rec.data()));
    EXPECT_EQ(0, NW_OVObjSetDataContext(desk, h, 64, page, OBJ_DATA_WRITE));
    const uint16_t max = NW_OVObjGetMaxDataLen(desk);
    for (size_t at = 0; at < bits.size(); at += max) {
        const size_t n = std::min<size_t>(max, bits.size() - at);
        EXPECT_EQ(0, NW_OVObjWriteData(desk, h, uint16_t(n), bits.data() + at));
    }
    EXPECT_EQ(0, NW_OVObjEndDataContext(desk, h));
}

// The page data (type 64) of page `page` (from 1) of the object with this id,
// read to its end; empty when the object or the page cannot be opened.
inline std::vector<uint8_t> read_page_data(OBJ_CONN_HANDLE desk, uint32_t object, uint32_t page) {
    std::vector<uint8_t> bits;
    ObjectHandle h = 0;
    if (NW_OVObjOpenObject(desk, &h, 2, OBJ_CLASS_ANY, object, 0, 1, 0) != 0)
        return bits;
    if (NW_OVObjSetDataContext(desk, h, 64, page, OBJ_DATA_READ) == 0) {
        std::vector<uint8_t> buf(NW_OVObjGetMaxDataLen(desk));
        for (int guard = 0; guard < 100000; ++guard) {
            uint16_t got = 0, flags = 0;
            if (NW_OVObjReadData(desk, h, uint16_t(buf.size()), buf.data(), &got, &flags))
                break;
            bits.insert(bits.end(), buf.begin(), buf.begin() + got);
            if (flags & 1)
                break;
        }
        NW_OVObjEndDataContext(desk, h);
    }
    NW_OVObjCloseObject(desk, h);
    return bits;
}

// Files a stream job of `kind` (its data as written: no conversion), with
// `number` as its phone number when given, and signals it (*stream).
inline void file_stream_job(OBJ_CONN_HANDLE desk, uint32_t kind, ObjectHandle* stream,
                            const char* number = nullptr) {
    ASSERT_EQ(0, NW_OVObjOpenObject(desk, stream, 1, OBJ_CLASS_STREAM_JOB, 0, 0, 3, 0));
    auto k = le32(kind), zero = le32(0);
    ASSERT_EQ(0, NW_OVObjWriteAttribute(desk, *stream, 1, OV_TYPE_DWORD, 1000, 0, 4, k.data()));
    ASSERT_EQ(0, NW_OVObjWriteAttribute(desk, *stream, 1, OV_TYPE_DWORD, 1600, 0, 4, zero.data()));
    if (number) {
        ASSERT_EQ(0, NW_OVObjWriteAttribute(desk, *stream, 1, OV_TYPE_STRING, 1700, 0,
                                            uint16_t(std::string(number).size() + 1), number));
    }
    ASSERT_EQ(0, NW_OVObjSignalEvent(desk, *stream, 6500, 0));
}

// The producer's side of a stream job: the server takes what its ring holds
// and the rest is offered again, within the wait. The bytes taken.
inline size_t write_stream(OBJ_CONN_HANDLE desk, ObjectHandle stream,
                           const std::vector<uint8_t>& data) {
    const uint16_t max = OVObjGetMaxStreamDataLen(desk);
    EXPECT_GT(max, 0);
    size_t at = 0;
    eventually([&] {
        while (at < data.size()) {
            const size_t n = std::min<size_t>(max, data.size() - at);
            uint16_t taken = 0;
            if (NW_OVObjWriteStreamData(desk, stream, uint16_t(n), data.data() + at, &taken,
                                        at + n == data.size()) != 0)
                return false;
            at += taken;
            if (taken == 0)
                return false;
        }
        return true;
    });
    return at;
}

} // namespace orvltest
