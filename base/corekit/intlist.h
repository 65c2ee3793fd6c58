// Intrusive doubly linked lists.
//
// A record that lives in a list starts with a ListEntry (or with two pointer
// fields next, prev). A list head is any record whose first field points to
// the first entry; the first entry's prev points to the head. The functions
// only relink records the caller owns and take no lock: each user guards its
// lists with its own mutex.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ListEntry {
    struct ListEntry* next; // null at the end
    struct ListEntry* prev; // previous entry, or the head for the first entry
} ListEntry;

// Links entry at the front (at_tail 0) or at the end. 0, or 1 for a null
// head or entry.
uint16_t LinkToList(void* head, void* entry, uint16_t at_tail);
// Unlinks entry and clears both its links; an unlinked entry is left alone.
// 0, or 1 for null.
uint16_t UnlinkFromList(void* entry);
// Walks from start (included) along next; 1 when entry is met (and unlinked
// when unlink is 1), else 0.
uint16_t IsEntryInList(void* start, void* entry, uint16_t unlink);

#ifdef __cplusplus
}
#endif
