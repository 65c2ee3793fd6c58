// The in-process device: frames the host's bytes into commands, runs them
// through the dispatcher, queues the responses and applies the faults that
// the control commands arm.
#pragma once

#include "emulator/command.h"
#include "emulator/emulator.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace orvl::emulator {

// Bytes passed to write() collect in in_ until a ten-byte block and the bytes it announces are
// there; run_command() then puts status and data in out_, which read() drains, over several calls
// if need be. Each command that runs clears out_ first, so the host must read one reply before it
// sends the next command. write(), read(), device_id() and reset() lock mu_, and the framing and
// reply helpers rely on it being held. cv_ wakes a waiting read() when a reply arrives or the
// device drops.
class EmulatedDevice final : public Device {
public:
    explicit EmulatedDevice(const Config& config);

    int write(std::span<const std::uint8_t> data) override;
    int read(std::span<std::uint8_t> out, int timeout_ms) override;
    std::vector<std::uint8_t> device_id() override;
    void reset() override;
    std::string control(const std::string& line) override;

    static constexpr std::uint16_t kDone = 0x0606;
    static constexpr std::uint16_t kBusy = 0x1414;
    static constexpr std::uint16_t kFailed = 0x0202;
    // Added by OR to any status: kDone 0x0606 becomes 0x8686 while attention_ is set.
    static constexpr std::uint16_t kAttention = 0x8080;
    static constexpr std::size_t kHistoryKeep = 64;
    static constexpr std::size_t kHistoryBytes = 4096;

private:
    struct Received {
        std::array<std::uint8_t, 10> cdb{};
        std::vector<std::uint8_t> following;
    };

    void frame_input();
    void run_command(const Command& cmd);
    void respond(std::uint16_t status, std::span<const std::uint8_t> data);
    void save_settings();
    std::string control_locked(const std::vector<std::string>& args, const std::string& line);
    std::string control_faults(const std::vector<std::string>& args);
    std::string control_history(const std::vector<std::string>& args);
    std::string control_panel(const std::vector<std::string>& args);
    std::string control_settings(const std::vector<std::string>& args, const std::string& line);
    std::string control_queues(const std::vector<std::string>& args);
    std::string setting_answer(const std::vector<std::string>& args) const;
    std::string state_summary() const;

    const Dispatcher dispatcher_;
    std::mutex mu_;
    std::condition_variable cv_;
    DeviceState state_;
    std::vector<std::uint8_t> in_;
    std::vector<std::uint8_t> out_;
    std::deque<Received> history_;
    std::string id_text_;
    std::string settings_path_;
    std::optional<std::uint16_t> id_length_; // reported in place of the true length

    bool offline_ = false;
    bool dropped_ = false;
    bool drop_armed_ = false;
    bool attention_ = false;
    // Each command run while this is above zero takes one off and gets kBusy without reaching the
    // dispatcher.
    std::uint64_t busy_left_ = 0;
    std::uint64_t corrupt_left_ = 0;
    std::uint64_t sense_fail_left_ = 0;
    // Cuts one reply and is then cleared. The size includes the two status bytes, so 1 leaves half
    // a status.
    std::optional<std::size_t> short_reply_;
    std::optional<Sense> inject_sense_;
};

} // namespace orvl::emulator
