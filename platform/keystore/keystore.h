// The key store: a tree of named keys holding named values, in two parts
// (machine and user), each one SQLite file in the instance's registry folder.
//
// - Key paths are components joined by "\"; "/" is an ordinary character, so
//   "Debug Log/sockline" is one key. Empty components are ignored.
// - Key and value names compare without regard to ASCII case and keep the
//   spelling with which they were first created.
// - A value is a string, a 64-bit number or binary data; the value named ""
//   is the key's default value.
// - Many processes may read and write at once; a committed write is seen by
//   the next read of any process.
//
// Every call returns a Status; nothing throws (running out of memory, ours or
// SQLite's, answers NoMemory and leaves the store as it was). A corrupt or unreadable file
// yields Corrupt and is left untouched; a file held locked by another writer
// for longer than the busy time-out yields Busy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvl::keystore {

enum class Part {
    Machine, // registry/machine.db, owner-writable, readable by others (0644)
    User,    // registry/user-<uid>.db, private to its user (0600)
    // run/volatile-<uid>.db, private to its user (0600); the runtime folder
    // does not outlive the session, so neither do its keys.
    Volatile,
};

enum class Status {
    Ok = 0,
    NotFound = 1,    // key or value does not exist
    Corrupt = 2,     // the store file is not a readable key store
    Busy = 3,        // another writer held the file past the busy time-out
    IoError = 4,     // the file or its folder can not be opened or written
    Denied = 5,      // the file is read-only for this user or owned by another
    BadArgument = 6, // a name is too long or contains a NUL character
    NoMemory = 7,    // memory ran out; nothing was changed
};

enum class Type : int {
    String = 1,
    Number = 2,
    Binary = 3,
};

struct Value {
    Type type = Type::String;
    std::string data;        // String and Binary contents
    std::int64_t number = 0; // Number

    static Value string(std::string s) { return Value{Type::String, std::move(s), 0}; }
    static Value num(std::int64_t n) { return Value{Type::Number, {}, n}; }
    static Value binary(std::string bytes) { return Value{Type::Binary, std::move(bytes), 0}; }
};

// Longest key name component and value name accepted.
inline constexpr std::size_t kMaxKeyName = 255;
inline constexpr std::size_t kMaxValueName = 16383;

// Creates the key and every missing key above it.
Status create_key(Part part, std::string_view key) noexcept;

// Ok when the key exists, NotFound when it does not.
Status key_exists(Part part, std::string_view key) noexcept;

// Deletes the key with everything below it. NotFound when it does not exist.
Status delete_key(Part part, std::string_view key) noexcept;

// Sets a value, creating the key path as needed.
Status set_value(Part part, std::string_view key, std::string_view name,
                 const Value& value) noexcept;

// Reads a value. NotFound when the key or the value does not exist.
Status get_value(Part part, std::string_view key, std::string_view name, Value* out) noexcept;

// Deletes one value. NotFound when the key or the value does not exist.
Status delete_value(Part part, std::string_view key, std::string_view name) noexcept;

// Names of the direct subkeys, in stored spelling, sorted without case.
Status list_subkeys(Part part, std::string_view key, std::vector<std::string>* out) noexcept;

// The values of one key, sorted by name without case.
Status list_values(Part part, std::string_view key,
                   std::vector<std::pair<std::string, Value>>* out) noexcept;

// Path of the part's store file in the current instance ("" when the
// registry folder can not be created).
std::string file_path(Part part) noexcept;

// Gives the part's files (store, write-ahead log, shared index) their
// owner-only-write mode again: 0644 for the machine part, 0600 for the user
// part. Denied when a file belongs to another user.
Status secure_files(Part part) noexcept;

// How long a call waits for another process's write to finish before it
// answers Busy (default 5000 ms). Applies to this process.
void set_busy_timeout_ms(int ms) noexcept;

// Short English text for a status, for messages and the command-line tool.
const char* status_text(Status s) noexcept;

} // namespace orvl::keystore
