// Framing, execution and responses of the in-process device.
#include "emulator/device.h"

#include "emulator/faxline.h"
#include "emulator/native_engine.h"
#include "emulator/sysdata.h"
#include "instance/instance.h"
#include "osglue/boundary.h"
#include "osglue/sysclock.h"

#include <algorithm>
#include <filesystem>
#include <new>

namespace orvl::emulator {

namespace {

// Value of KEY in an IEEE 1284 id text, empty when absent.
std::string id_field(const std::string& id, const std::string& key) {
    std::size_t pos = 0;
    while (pos < id.size()) {
        std::size_t end = id.find(';', pos);
        if (end == std::string::npos)
            end = id.size();
        std::string field = id.substr(pos, end - pos);
        auto colon = field.find(':');
        if (colon != std::string::npos && field.substr(0, colon) == key)
            return field.substr(colon + 1);
        pos = end + 1;
    }
    return {};
}

// The id text: the configured one, or the default id of the model it names
// when it is only a model name ("XD-TA1"), or of the default model.
std::string id_text_of(const std::string& configured) {
    if (configured.empty())
        return default_id_text(default_model());
    if (configured.find(':') == std::string::npos)
        if (const Model* m = find_model(configured))
            return default_id_text(*m);
    return configured;
}

} // namespace

EmulatedDevice::EmulatedDevice(const Config& config) : id_text_(id_text_of(config.device_id)) {
    // An id longer than the 16-bit length can say is cut.
    if (id_text_.size() > 0xFFFF - 2)
        id_text_.resize(0xFFFF - 2);
    if (auto mfg = id_field(id_text_, "MFG"); !mfg.empty())
        state_.vendor = mfg;
    if (auto mdl = id_field(id_text_, "MDL"); !mdl.empty())
        state_.product = mdl;
    // The model named by MDL decides how the device answers; any other
    // name answers as the default model.
    state_.model = &model_by_name(id_field(id_text_, "MDL"));
    state_.firmware = state_.model->firmware;
    std::string dir = config.state_dir;
    if (dir.empty()) {
        std::string home = instance::path_no_create(instance::Folder::Home);
        if (!home.empty())
            dir = home + "/device";
    }
    state_.out_dir = dir;
    if (!dir.empty()) {
        settings_path_ = dir + "/settings.txt";
        state_.fax.dir = dir;
        sysdata_load(state_.sysdata, settings_path_);
    }
}

int EmulatedDevice::write(std::span<const std::uint8_t> data) {
    std::lock_guard lock(mu_);
    if (offline_ || dropped_)
        return -1;
    if (drop_armed_) {
        // The device takes the command and is gone before it answers.
        drop_armed_ = false;
        dropped_ = true;
        cv_.notify_all();
        return static_cast<int>(data.size());
    }
    // In native mode the printer's language goes past the command framing.
    const std::size_t native = in_.empty() ? native_write(state_, data) : 0;
    in_.insert(in_.end(), data.begin() + static_cast<std::ptrdiff_t>(native), data.end());
    frame_input();
    return static_cast<int>(data.size());
}

void EmulatedDevice::frame_input() {
    std::size_t pos = 0;
    while (in_.size() - pos >= 10) {
        Command cmd;
        std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(pos), 10, cmd.cdb.begin());
        if (!dispatcher_.find(cmd.opcode())) {
            // Nothing says how long an unknown command is: answer it and
            // drop what else arrived, so the next block starts clean.
            pos = in_.size();
            run_command(cmd);
            break;
        }
        const std::size_t follow = dispatcher_.following(cmd.cdb);
        if (in_.size() - pos < 10 + follow)
            break;
        auto from = in_.begin() + static_cast<std::ptrdiff_t>(pos + 10);
        cmd.payload.assign(from, from + static_cast<std::ptrdiff_t>(follow));
        pos += 10 + follow;
        run_command(cmd);
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(pos));
}

void EmulatedDevice::run_command(const Command& cmd) {
    Received rec{cmd.cdb, {}};
    rec.following.assign(cmd.payload.begin(),
                         cmd.payload.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(cmd.payload.size(), kHistoryBytes)));
    // System data may carry the dialing service's codes and subaddress
    // passwords: the history keeps them masked.
    if (cmd.opcode() == 0xE6 || (cmd.opcode() == 0xFC && cmd.cdb[6] == 5 && cmd.cdb[3] == 0x46))
        mask_secrets(rec.following);
    mask_fax_password(cmd.opcode(), rec.following);
    history_.push_back(std::move(rec));
    if (history_.size() > kHistoryKeep)
        history_.pop_front();

    out_.clear(); // a reply the host left unread belongs to an old exchange
    if (busy_left_ > 0) {
        --busy_left_;
        respond(kBusy, {});
        return;
    }
    if (cmd.opcode() == 0xFF && sense_fail_left_ > 0) {
        --sense_fail_left_;
        respond(kFailed, {});
        return;
    }
    if (cmd.opcode() != 0xFF && inject_sense_) {
        state_.sense[cmd.unit()] = *inject_sense_;
        inject_sense_.reset();
        respond(kFailed, {});
        return;
    }
    // The device answers a command it has no memory for with its own sense.
    Outcome o = orvl::osglue::guarded([&] { return dispatcher_.execute(state_, cmd); },
                                      [] { return Outcome::fail(11, sense::kNoMemory); });
    if (!o.ok) {
        state_.sense[cmd.unit()] = o.sense;
        if (cmd.unit() == kUnitPrinter)
            state_.printer.last_error = o.sense;
        respond(kFailed, {});
        return;
    }
    if (corrupt_left_ > 0 && o.checksum_at >= 0) {
        --corrupt_left_;
        ++o.data[static_cast<std::size_t>(o.checksum_at)];
    }
    respond(kDone, o.data);
    if (state_.sysdata.dirty) {
        state_.sysdata.dirty = false;
        save_settings();
    }
}

void EmulatedDevice::respond(std::uint16_t status, std::span<const std::uint8_t> data) {
    if (attention_)
        status |= kAttention;
    out_.clear();
    out_.push_back(static_cast<std::uint8_t>(status)); // low byte first
    out_.push_back(static_cast<std::uint8_t>(status >> 8));
    out_.insert(out_.end(), data.begin(), data.end());
    if (short_reply_) {
        if (*short_reply_ < out_.size())
            out_.resize(*short_reply_);
        short_reply_.reset();
    }
    cv_.notify_all();
}

void EmulatedDevice::save_settings() {
    if (settings_path_.empty())
        return;
    std::error_code ec;
    auto dir = std::filesystem::path(settings_path_).parent_path();
    std::filesystem::create_directories(dir, ec);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    sysdata_save(state_.sysdata, settings_path_);
}

int EmulatedDevice::read(std::span<std::uint8_t> out, int timeout_ms) {
    std::unique_lock lock(mu_);
    orvl::osglue::clock::wait_ms(cv_, lock, std::max(timeout_ms, 0),
                                 [&] { return offline_ || dropped_ || !out_.empty(); });
    if (offline_ || dropped_)
        return -1;
    const std::size_t n = std::min(out.size(), out_.size());
    std::copy_n(out_.begin(), n, out.begin());
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
}

std::vector<std::uint8_t> EmulatedDevice::device_id() {
    std::lock_guard lock(mu_);
    if (offline_ || dropped_)
        return {};
    // The length counts its own two bytes.
    const std::string text = native_reports_dw(state_) ? native_id_text(id_text_) : id_text_;
    const std::size_t len = id_length_ ? *id_length_ : text.size() + 2;
    std::vector<std::uint8_t> id{static_cast<std::uint8_t>(len >> 8),
                                 static_cast<std::uint8_t>(len)};
    id.insert(id.end(), text.begin(), text.end());
    return id;
}

void EmulatedDevice::reset() {
    std::lock_guard lock(mu_);
    in_.clear();
    out_.clear();
    native_reset(state_);
    dropped_ = false;
    drop_armed_ = false;
    cv_.notify_all();
}

std::unique_ptr<Device> create(const Config& config) {
    return orvl::osglue::guarded(
        [&]() -> std::unique_ptr<Device> { return std::make_unique<EmulatedDevice>(config); },
        [] { return nullptr; });
}

} // namespace orvl::emulator
