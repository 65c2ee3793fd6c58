// IsrDbDefs: where the index database lives and how it is reached. The
// database folder is "database" under the [Common] "Root Directory"; the
// data source is named "EDMS VER" and the database version ("EDMS VER1.0").
// Registering the data source records, in the key store's machine part, the
// database file behind that name (key Software\ODBC\ODBC.INI\<name>, values
// "Driver" and "DBQ"); connections are opened by that name, or, when [EDMS]
// "Use Registry" is 0, from the connection string in [EDMS]
// "DBS Airect Access" ("DBQ=<path>;" names the file).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "indexstore/dbconnection.h"
#include "isrdefs/isrdefs.h"

class IsrDbDefs {
public:
    // The database folder (root directory, "/", "database"); kept for the
    // life of the process. Null when it can not be formed (also for want of
    // memory, and then formed again at the next call).
    static const char* GetDbsDirPath();
    // The database version read from its text ("1.0").
    static float GetVersion();
    // The data source name, "EDMS VER1.0" by default.
    static const char* GetDbsName();

    // Records the data source for the database file: 0, or 16 when the
    // registration can not be written. The file itself is not created.
    static IsrDefs::ISTAT Register(const char* path);

    // Opens a new connection: 0, or 6 with *out null (not registered, file
    // missing, read-only or not an index database), or 11 with *out null
    // when memory ran out.
    static IsrDefs::ISTAT GetDbsHandle(std::unique_ptr<CDatabase>* out);
    // Closes and deletes the connection; a null one is accepted. Always 0.
    static IsrDefs::ISTAT ReleaseDbsHandle(std::unique_ptr<CDatabase>* handle);

    // Frees a name list or an id array handed out by the index classes.
    static void Release(std::string* text);
    static void Release(std::vector<int32_t>* ids);

    // The fixed texts of the deliverable.
    static constexpr const char* kFolderName = "database";
    static constexpr const char* kVersionText = "1.0";
    static constexpr const char* kSourcePrefix = "EDMS VER";
    static constexpr const char* kUnknownName = "Unknown";
};

extern "C" {
// IsrDbDefs::Register for the setup script.
IsrDefs::ISTAT IsrRegisterDbs(const char* path);
// Copies the data source name with its terminator; a buffer shorter than
// the name plus one receives an empty string; a null buffer is left alone.
void IsrGetDbsName(char* buffer, unsigned length);
// Installation: creates the database file with its tables (and the
// "Unknown" rows of CREATOR and OWNER, id 1) when they are missing, in WAL
// mode. 0, or 16 when the file can not be created or is not a database.
IsrDefs::ISTAT IsrCreateDbs(const char* path);
// Preparation of an instance: the registered database file, or when none is
// registered "index.db" in the database folder (made with mode 0700), is
// created with its tables when missing and registered; an existing one is
// reused with its rows, its tables and indexes brought up to date. Left alone when [EDMS] "Use
// Registry" is 0 (the administrator names the file). 0, or 16 when it can not be made.
IsrDefs::ISTAT IsrPrepareDbs(void);
}

namespace orvl::indexstore {
// Forgets the kept folder, version and name so that they are computed
// again (tests that change the instance or the root directory).
void reset_cached_values();
} // namespace orvl::indexstore
