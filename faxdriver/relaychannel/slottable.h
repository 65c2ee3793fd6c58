// The slot table shared by every process of the instance: six entries of
// (socket port, server socket port, slot name, owner process), in a file of
// run/ mapped by all and guarded by a process-shared robust mutex.
#pragma once

#include <stdint.h>

#include <string>

namespace orvl::relaychannel::slottable {

// Registers a slot (server_port 0) or a client entry. False when the table
// is full or can't be reached. Entries of ended processes are reclaimed
// first.
bool add(uint16_t port, uint16_t server_port, const std::string& name);

// Registers a reply slot named prefix + "%lX" of *id + suffix, raising *id
// until no live entry has that name; the name taken goes to *name.
bool add_reply(uint16_t port, uint32_t* id, const std::string& prefix, const std::string& suffix,
               std::string* name);

// Removes the entry of `port`.
void remove(uint16_t port);

// The receive port of the slot called `name` (case ignored), 0 when none.
uint16_t find_server(const std::string& name);

// True when `port` is the port of some entry.
bool in_use(uint16_t port);

// Frees every entry whose owner has ended; answers how many.
int clear_dead();

// Live entries, for tests.
int count();

} // namespace orvl::relaychannel::slottable
