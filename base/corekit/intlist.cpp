// Intrusive lists. Heads and entries are reached through their first field
// (the next pointer), which is all a head is required to have.
#include "corekit/intlist.h"

namespace {

// The first field of a head or an entry.
ListEntry*& first_field(void* record) {
    return *static_cast<ListEntry**>(record);
}

ListEntry* as_entry(void* record) {
    return static_cast<ListEntry*>(record);
}

} // namespace

extern "C" {

uint16_t LinkToList(void* head, void* entry, uint16_t at_tail) {
    if (!head || !entry)
        return 1;
    ListEntry* e = as_entry(entry);
    if (!at_tail) {
        ListEntry* old_first = first_field(head);
        e->prev = static_cast<ListEntry*>(head);
        e->next = old_first;
        if (old_first)
            old_first->prev = e;
        first_field(head) = e;
        return 0;
    }
    void* last = head;
    while (first_field(last))
        last = first_field(last);
    e->next = nullptr;
    e->prev = static_cast<ListEntry*>(last);
    first_field(last) = e;
    return 0;
}

uint16_t UnlinkFromList(void* entry) {
    if (!entry)
        return 1;
    ListEntry* e = as_entry(entry);
    if (e->prev)
        first_field(e->prev) = e->next;
    if (e->next)
        e->next->prev = e->prev;
    e->next = nullptr;
    e->prev = nullptr;
    return 0;
}

uint16_t IsEntryInList(void* start, void* entry, uint16_t unlink) {
    if (!entry)
        return 0;
    for (void* p = start; p; p = first_field(p)) {
        if (p == entry) {
            if (unlink == 1)
                UnlinkFromList(entry);
            return 1;
        }
    }
    return 0;
}

} // extern "C"
