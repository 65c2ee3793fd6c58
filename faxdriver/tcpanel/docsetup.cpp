// The document settings without a window and what they leave behind: the
// hand-over file and the last settings of each printer.
#include "tcpanel/docsetup.h"

#include "instance/instance.h"
#include "keystore/keystore.h"
#include "tcpanel/panelmessages.h"
#include "tcpanel/printerservices.h"
#include "tcraster/devmode.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvl::tcpanel {

using namespace faxdevmode;

// Settles the device mode for a document request without showing a window, and keeps device modes
// in a locked file and in the key store. A request starts from the caller's device mode if it is
// readable, otherwise from the printer's own, and is then merged over the defaults for the device.
// The set-up object made for this lives for one request and is released by hand. Failures of the
// set-up are traced, while failures of the file are shown to the user.
void trace(const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::fprintf(stderr, "FxUI: %s\n", text);
}

namespace {

// The caller's device mode when it can be read: its own size, at most 460
// bytes. Empty otherwise.
std::vector<uint8_t> readable_input(std::span<const uint8_t> in) {
    if (in.empty() || CheckDevmodeVersion(in) == 0)
        return {};
    const size_t own = get16(in, kSize) + size_t(get16(in, kDriverExtra));
    // The smallest of the stated size, the bytes given and 460 wins: a device mode that claims 600
    // bytes and brings 500 is cut to 460.
    std::vector<uint8_t> copy(in.begin(), in.begin() + std::min({own, in.size(), kDevModeSize}));
    // The cut copy is checked again, because it may now be shorter than its header says.
    if (CheckDevmodeVersion(copy) == 0)
        return {};
    return copy;
}

std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The hand-over file, opened for read and write without sharing; -1 with
// the message shown when it can't be.
int open_hand_over() {
    const std::string path = hand_over_path();
    // O_NOFOLLOW makes the open fail if the file name is a symbolic link, and 0600 keeps a new
    // file to its owner.
    int fd =
        path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    int err = path.empty() ? ENOENT : errno;
    // The lock isn't waited for: if another open of the file holds it, this one fails at once.
    // Closing the descriptor releases it, so each caller closes before the file is opened again.
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close(), which may change errno.
        err = errno;
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        ShowStorageMessage(37, err);
    return fd;
}

} // namespace

bool AdjustDevmode(FaxDocSetup* setup) {
    // Built apart from the working copy, which is replaced only when both steps have succeeded;
    // after a failure it is unchanged.
    std::vector<uint8_t> dm(kDevModeSize);
    if (!SetDefaultDevMode(dm, setup->device_name.c_str(), nullptr, IsMetricCountry())) {
        trace("AdjustDevmode: no default device mode for \"%s\"", setup->device_name.c_str());
        return false;
    }
    if (!ValidateSetDevMode(dm, setup->working, nullptr)) {
        trace("AdjustDevmode: the device mode could not be merged");
        return false;
    }
    setup->working = std::move(dm);
    setup->in_use = true;
    return true;
}

// The result belongs to the caller, who gives it back with DestroyAllocate. If the printer's
// device mode can't be read either, the working copy goes into the merge empty.
FaxDocSetup* InitDocumentSetup(const DocumentPropertyHeader& header, bool) {
    auto* setup = new FaxDocSetup;
    setup->printer = header.printer;
    setup->device_name = header.device_name;
    // An input that can't be read counts as none: the printer's own device
    // mode is used, as for a caller that gave nothing.
    setup->working = readable_input(header.in);
    if (setup->working.empty()) {
        const std::string dm = printer_devmode(header.printer);
        setup->printer_default.assign(dm.begin(), dm.end());
        setup->working = readable_input(setup->printer_default);
    }
    if (!AdjustDevmode(setup)) {
        DestroyAllocate(setup);
        return nullptr;
    }
    return setup;
}

bool ConvertDevmodeOut(std::span<const uint8_t> working, std::span<const uint8_t> in,
                       std::vector<uint8_t>* out) {
    const std::vector<uint8_t> input = readable_input(in);
    if (input.empty()) {
        out->assign(working.begin(), working.begin() + std::min(working.size(), kDevModeSize));
        return true;
    }
    // Public and private part are chosen separately, each from the side that states the smaller
    // size, with the input winning a tie. An input of 200 + 100 bytes against a working copy of
    // 220 + 240 gives 200 + 100 = 300.
    const std::span<const uint8_t> pub_from =
        get16(input, kSize) <= get16(working, kSize) ? std::span<const uint8_t>(input) : working;
    const std::span<const uint8_t> priv_from =
        get16(input, kDriverExtra) <= get16(working, kDriverExtra) ? std::span<const uint8_t>(input)
                                                                   : working;
    const size_t size = get16(pub_from, kSize) + size_t(get16(priv_from, kDriverExtra));
    out->assign(size, 0);
    // The header goes in first, as it tells ConvertDevmode which version and sizes to produce.
    set16(*out, kSpecVersion, get16(pub_from, kSpecVersion));
    set16(*out, kSize, get16(pub_from, kSize));
    set16(*out, kDriverVersion, get16(priv_from, kDriverVersion));
    set16(*out, kDriverExtra, get16(priv_from, kDriverExtra));
    return ConvertDevmode(working, *out) > 0;
}

void DestroyAllocate(FaxDocSetup* setup) {
    delete setup;
}

int SimpleDocumentProperties(DocumentPropertyHeader* header) {
    // Set before anything else, so a caller that only asks for the size, with mode 0 or no output
    // buffer, has it both here and as the return value.
    header->out_size = kDevModeSize;
    if (header->mode == 0 || !header->out)
        return kDevModeSize;
    // A copy, so dropping the input below leaves the caller's header as it was.
    DocumentPropertyHeader h = *header;
    // A device mode of another printer is not this one's to use.
    if (!h.in.empty() && CheckDevmodeVersion(h.in) != 0 && h.in.size() >= kDeviceName + 64) {
        const std::string name = get_wide(h.in, kDeviceName, 32);
        // The name field has 32 characters including its terminator, so a printer name of 40 is
        // compared by its first 31, without regard to case.
        const std::string printer = h.printer.substr(0, std::min<size_t>(h.printer.size(), 31));
        if (strcasecmp(name.c_str(), printer.c_str()) != 0)
            h.in = {};
    }
    // From here on an empty input stands for an unreadable one as well.
    if (readable_input(h.in).empty())
        h.in = {};
    std::vector<uint8_t> stored;
    // Makes sure the hand-over file holds a full device mode: the default one is written when none
    // can be read.
    if (!GetDevModeDataFromPrinter(&stored)) {
        std::vector<uint8_t> dm(kDevModeSize);
        SetDefaultDevMode(dm, kDefaultDeviceName, nullptr, IsMetricCountry());
        SetDevModeDataIntoPrinter(dm);
    }
    FaxDocSetup* setup = InitDocumentSetup(h, true);
    if (!setup)
        return -1;
    // Other mode bits alone leave the output buffer untouched and still return 1.
    if (h.mode & (DM_UPDATE | DM_COPY)) {
        ConvertDevmodeOut(setup->working, h.in, header->out);
        if (!h.in.empty())
            *header->out = readable_input(h.in);
    }
    DestroyAllocate(setup);
    return 1;
}

std::string hand_over_path() {
    const std::string tmp = instance::path(instance::Folder::Tmp);
    // Without a temporary folder the path is empty, which open_hand_over reports as ENOENT.
    return tmp.empty() ? std::string() : tmp + "/" + kHandOverFile;
}

bool GetDevModeDataFromPrinter(std::vector<uint8_t>* devmode) {
    const int fd = open_hand_over();
    if (fd < 0)
        return false;
    // Read into a buffer of its own, so the caller's vector changes only on success.
    std::vector<uint8_t> buffer(kDevModeSize);
    size_t got = 0;
    bool failed = false;
    // pread may deliver less than asked, so it goes on from `got` until 460 bytes are there, the
    // file ends or an error comes; an interrupted call is simply repeated.
    while (got < buffer.size()) {
        const ssize_t n = ::pread(fd, buffer.data() + got, buffer.size() - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed = true;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    if (failed) {
        ShowStorageMessage(35, 0);
        return false;
    }
    if (got < kDevModeSize) // a new or short file: no data yet
        return false;
    *devmode = std::move(buffer);
    return true;
}

bool SetDevModeDataIntoPrinter(std::span<const uint8_t> devmode) {
    const int fd = open_hand_over();
    if (fd < 0)
        return false;
    // The file gets 460 bytes whatever the input: 300 bytes are followed by 160 zeros, and longer
    // input is cut.
    std::vector<uint8_t> buffer(kDevModeSize, 0);
    std::memcpy(buffer.data(), devmode.data(), std::min(devmode.size(), kDevModeSize));
    size_t put = 0;
    int err = 0;
    while (put < buffer.size()) {
        const ssize_t n = ::pwrite(fd, buffer.data() + put, buffer.size() - put, off_t(put));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as an I/O error, or the loop would never end.
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        put += size_t(n);
    }
    // Cuts off what a longer earlier file left behind, once all bytes are written.
    if (err == 0 && ::ftruncate(fd, off_t(kDevModeSize)) != 0)
        err = errno;
    ::close(fd);
    if (err != 0) {
        ShowStorageMessage(36, err);
        return false;
    }
    return true;
}

void SetCurrentDevMode(const std::string& printer, std::span<const uint8_t> devmode) {
    namespace ks = keystore;
    if (printer.empty())
        return;
    // The printer's name is the name of the value, so each printer keeps its own settings and a
    // new call replaces them.
    ks::set_value(ks::Part::Volatile, kLastSettingsKey, printer,
                  ks::Value::binary(std::string(devmode.begin(), devmode.end())));
}

bool GetCurrentDevMode(const std::string& printer, std::vector<uint8_t>* devmode) {
    namespace ks = keystore;
    ks::Value v;
    // A value of another type counts as missing, and the caller's vector is then left alone.
    if (ks::get_value(ks::Part::Volatile, kLastSettingsKey, printer, &v) != ks::Status::Ok ||
        v.type != ks::Type::Binary)
        return false;
    const auto b = bytes_of(v.data);
    devmode->assign(b.begin(), b.end());
    return true;
}

} // namespace orvl::tcpanel
