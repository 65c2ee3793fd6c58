// What the status monitor reads and writes of the device and job objects on
// the server, as an interface (the client API behind it in the program).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct ObjConnection;

namespace orvl::traywarden {

// Job families of the watcher threads.
enum class Family { Print = 0, Scan = 1, Modem = 2 };

// The attributes a watcher reads of its job.
struct JobRead {
    uint32_t last_error = 0;   // 1002
    uint32_t current_page = 0; // 1005
    uint32_t ending_page = 0;  // 1004 (print, modem)
    uint32_t status = 0;       // 1001
    std::string name;          // 1014 (print, modem), at most 47 bytes
    std::string phone;         // 1700 (modem), at most 63 bytes
};

class DeviceAccess {
public:
    virtual ~DeviceAccess() = default;
    // A u32 value (stored as exactly 4 bytes); false when unreadable.
    virtual bool read_u32(uint32_t object, uint32_t attr, uint32_t index, uint32_t* out) = 0;
    virtual bool write_u32(uint32_t object, uint32_t attr, uint32_t index, uint32_t value) = 0;
    // The stored bytes of a value, at most `most`; false when unreadable.
    virtual bool read_raw(uint32_t object, uint32_t attr, uint32_t index, uint16_t most,
                          std::vector<uint8_t>* out) = 0;
    // The instance indexes of an attribute; false when they cannot be listed.
    virtual bool instances(uint32_t object, uint32_t attr, std::vector<uint32_t>* out) = 0;
    // `DsaCheckIfDeviceConnected`: 0 listed, 34 not listed, else a failure.
    virtual int check_connected(uint32_t device) = 0;
    // `DsaGetAnyDeviceID`.
    virtual bool any_device(uint32_t* id) = 0;
    // Reads a job's attributes of the family in one request; false when the
    // job cannot be read.
    virtual bool read_job(uint32_t job, Family family, JobRead* out) = 0;
};

// The access through the client API of this process's login.
class DsaDeviceAccess final : public DeviceAccess {
public:
    DsaDeviceAccess() = default;
    ~DsaDeviceAccess() override;
    DsaDeviceAccess(const DsaDeviceAccess&) = delete;
    DsaDeviceAccess& operator=(const DsaDeviceAccess&) = delete;
    // Closes the object handles kept for reading (before a logout).
    void forget();

    bool read_u32(uint32_t object, uint32_t attr, uint32_t index, uint32_t* out) override;
    bool write_u32(uint32_t object, uint32_t attr, uint32_t index, uint32_t value) override;
    bool read_raw(uint32_t object, uint32_t attr, uint32_t index, uint16_t most,
                  std::vector<uint8_t>* out) override;
    bool instances(uint32_t object, uint32_t attr, std::vector<uint32_t>* out) override;
    int check_connected(uint32_t device) override;
    bool any_device(uint32_t* id) override;
    bool read_job(uint32_t job, Family family, JobRead* out) override;

private:
    bool read_typed(uint32_t object, uint32_t attr, uint32_t index, uint16_t most, uint8_t* type,
                    std::vector<uint8_t>* out);

    std::mutex mu_;
    ObjConnection* conn_ = nullptr; // the connection the handles belong to
    std::map<uint32_t, uint32_t> open_;
};

} // namespace orvl::traywarden
