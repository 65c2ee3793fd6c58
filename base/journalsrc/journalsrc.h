// journalsrc: the event source through which the service writes its start,
// stop and failure records to the system log.
//
// Records go to syslog(3) (the journal on systemd machines), facility daemon,
// tagged with the source name ([SERVER-SERVICE] "Service Name"). For tests the
// records can go to a sink instead: in-process (use_memory_sink), or appended
// as lines to the file named by the environment variable ORVL_EVENT_SINK.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JournalSource_* EventLogHandle;

// Event types, as the service passes them.
#define JOURNAL_TYPE_SUCCESS 0x0000
#define JOURNAL_TYPE_ERROR 0x0001
#define JOURNAL_TYPE_WARNING 0x0002
#define JOURNAL_TYPE_INFORMATION 0x0004
#define JOURNAL_TYPE_AUDIT_SUCCESS 0x0008
#define JOURNAL_TYPE_AUDIT_FAILURE 0x0010

// Registers a source named by [SERVER-SERVICE] "Service Name" (default: the
// empty name), keeps it as the process's handle and returns it; null on
// failure.
EventLogHandle NTERegisterEventSource(void);

// Registers a source of the given name (a library that logs as itself, such
// as the fax spooler side); null on failure. The process's handle is kept.
EventLogHandle NTERegisterNamedEventSource(const char* name);

// Deregisters a source: nonzero on success, 0 for a null or unknown handle.
// The process's stored handle is not cleared.
int NTEDERegisterEventSource(EventLogHandle handle);

// Writes one record (category 0, no user) with the insertion strings and raw
// data: nonzero on success, 0 for an unknown handle, or null strings or data
// with a nonzero count or size. A null string in the list reads as empty.
int NTEEventMessage(EventLogHandle handle, uint16_t type, uint32_t event_id, uint16_t string_count,
                    uint32_t data_size, const char** strings, const void* data);

// The handle of the last registration (null before the first).
EventLogHandle NTEGetServerLogEventHandle(void);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace orvl::journalsrc {

struct EventRecord {
    std::string source;
    uint16_t type = 0;
    uint32_t id = 0;
    std::vector<std::string> strings;
    std::string data; // raw bytes
};

// While on, records are kept in memory for recorded_events() and reach
// neither the file sink nor syslog.
void use_memory_sink(bool on);
std::vector<EventRecord> recorded_events();
void clear_recorded_events();

// One line of the ORVL_EVENT_SINK file: source, type, id, string count, each
// string, and the data in hexadecimal, separated by tabs; "\", tab, CR and LF
// inside a field are written as \\, \t, \r and \n.
std::string format_sink_line(const EventRecord& r);
bool parse_sink_line(const std::string& line, EventRecord* out);

} // namespace orvl::journalsrc
#endif
