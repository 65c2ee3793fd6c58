// A device module for the executor's tests: it fills the device and job
// records, answers the status queries from settings the test makes, and
// records the calls and the data it receives through MfdTransferData.
#pragma once

#include "deviceshim/deviceshim.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace jrtest {

struct Transfer {
    uint32_t kind;
    std::vector<uint8_t> data;
};

struct TestDevice {
    std::atomic<uint32_t> available{0};     // status 50
    std::atomic<uint32_t> pending{0};       // status 51, taken once reported
    std::atomic<bool> pending_stays{false}; // status 51 keeps answering it (as unitrelix does)
    std::atomic<int> pending_queries{0};
    std::atomic<uint16_t> open_fail{0}; // OpenJob answers this code when nonzero
    // Print jobs' data: 0 read to the end, 1 return at once leaving the data
    // unread, 2 no transfer routine at all.
    std::atomic<int> transfer_mode{0};
    std::atomic<uint32_t> management{0}; // status 52
    std::atomic<uint16_t> connection{0}; // status 10
    std::atomic<int> enabled{-1};        // last SetDevCap 10
    std::atomic<bool> hold{false};       // job status answers "running" while set
    std::atomic<int> opens{0}, closes{0}, jobs_opened{0}, jobs_closed{0}, aborts{0};
    std::atomic<int> closed_under_job{0};  // device closes while a job was open
    std::atomic<int> opened_while_open{0}; // opens while the device was open
    std::atomic<uint32_t> argument{0};
    // Received fax pages the device hands over (one-bit rows of 16 bytes),
    // and whether their transfer fails.
    std::vector<std::vector<uint8_t>> rx_pages;
    std::atomic<bool> rx_fail{false};
    // A received or scanned page's transfer waits while its pages are held
    // (a job that reads pages never asks for the job status, so `hold` does
    // not keep it running); pages_waiting counts the transfers that waited.
    std::atomic<int> pages_waiting{0};

    std::mutex mu;
    std::vector<Transfer> transfers;
    std::vector<std::pair<uint32_t, uint32_t>> params; // SetParam id, value
    std::vector<uint32_t> job_kinds;
    bool pages_held = false; // under mu
    std::condition_variable pages_cv;

    void reset();
    void hold_pages(bool on);
    // Called by a page transfer: returns once the pages are not held.
    void wait_while_pages_held();
    std::vector<Transfer> transfers_copy();
    std::vector<std::pair<uint32_t, uint32_t>> params_copy();
};

TestDevice& td();
uint16_t td_open(MfdDeviceRecord* device, uint32_t argument);

} // namespace jrtest
