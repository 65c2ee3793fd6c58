// An in-memory message with its properties, attachments and recipients: the
// message store's part that the spooler plays for a transport provider.
// PR_BODY and PR_ATTACH_DATA_BIN open as streams; an attachment's
// PR_ATTACH_DATA_OBJ opens as an embedded message, nested at most
// kMaxMessageNesting deep.
#pragma once

#include "mapilayer/transport.h"

#include <functional>
#include <string>

namespace orvl::mapilayer {

inline constexpr int kMaxMessageNesting = 8;

// A stream over bytes held in memory, positioned at its start.
SCODE CreateMemoryStream(std::string initial, Stream** out);

// A new empty message. Its attachments appear in the attachment table once
// saved (Attach::SaveChanges); SaveChanges of the message counts the saves.
SCODE CreateMemoryMessage(const MemoryRoutines& m, Message** out);

// The same, whose SaveChanges hands the message to on_save (for an incoming
// message: its delivery) and answers its result.
using MessageSaveFn = std::function<SCODE(Message* message)>;
SCODE CreateMemoryMessage(const MemoryRoutines& m, MessageSaveFn on_save, Message** out);

// How often SaveChanges of the message ran (0 for another kind of object).
ULONG message_save_count(Message* message);

// The whole stream from its start as bytes; false when it can't be read.
bool read_whole_stream(Stream* stream, std::string* out);

} // namespace orvl::mapilayer
