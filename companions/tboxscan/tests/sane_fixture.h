// A private SANE configuration naming only the `test` backend, with the
// test device's options as given, and scanimage run on it as the judge.
#pragma once

#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace sanetest {

using Options = std::map<std::string, std::string>;

// A portable any-map (P4, P5, P6) as scanimage writes it.
struct Pnm {
    int kind = 0; // 4, 5 or 6
    int width = 0, height = 0;
    int bytes_per_row = 0;
    std::string pixels;
};

inline bool parse_pnm(const std::string& data, Pnm* out) {
    std::size_t at = 0;
    std::vector<int> numbers;
    if (data.size() < 2 || data[0] != 'P')
        return false;
    out->kind = data[1] - '0';
    at = 2;
    const int wanted = out->kind == 4 ? 2 : 3;
    while (int(numbers.size()) < wanted && at < data.size()) {
        while (at < data.size() && std::isspace((unsigned char)data[at]))
            ++at;
        if (at < data.size() && data[at] == '#') {
            while (at < data.size() && data[at] != '\n')
                ++at;
            continue;
        }
        std::size_t end = at;
        while (end < data.size() && std::isdigit((unsigned char)data[end]))
            ++end;
        if (end == at)
            return false;
        numbers.push_back(std::stoi(data.substr(at, end - at)));
        at = end;
    }
    ++at; // the one white-space character before the pixels
    out->width = numbers[0];
    out->height = numbers[1];
    out->bytes_per_row = out->kind == 4   ? (out->width + 7) / 8
                         : out->kind == 5 ? out->width
                                          : out->width * 3;
    out->pixels = data.substr(at);
    // scanimage writes the device's rows as they came: with pixels lost at
    // the end of lines a row is longer than the width says.
    if (out->height > 0 && out->pixels.size() % std::size_t(out->height) == 0)
        out->bytes_per_row =
            std::max(out->bytes_per_row, int(out->pixels.size() / std::size_t(out->height)));
    return out->pixels.size() == std::size_t(out->bytes_per_row) * std::size_t(out->height);
}

// SANE reads SANE_CONFIG_DIR once per process, so every test of a program
// shares one folder and each configuration rewrites its test.conf.
class SaneConfig {
public:
    // Options of test.conf (name, value), over the device's defaults.
    explicit SaneConfig(const Options& options = {}) {
        orvltest::write_file(folder().file("dll.conf"), "test\n");
        std::string conf = "number_of_devices 2\n";
        for (const auto& [k, v] : options)
            conf += k + " " + v + "\n";
        orvltest::write_file(folder().file("test.conf"), conf);
    }
    const std::string& dir() const { return folder().path(); }

    // scanimage on the same configuration; the image in *out.
    bool scanimage(const std::vector<std::string>& args, Pnm* out) const {
        // The test backend stops its reader thread with an asynchronous
        // cancel, which now and then hangs scanimage itself: a run that
        // hangs is ended and run again.
        std::vector<std::string> argv = {"timeout", "-s",        "KILL",
                                         "60",      "scanimage", "--format=pnm"};
        argv.insert(argv.end(), args.begin(), args.end());
        orvltest::RunResult r;
        for (int attempt = 0; attempt < 3; ++attempt) {
            r = orvltest::run(argv);
            if (r.exit_code != 128 + 9 && r.exit_code != 137)
                break;
        }
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.exit_code == 0 && parse_pnm(r.out, out);
    }

    static const orvltest::TempDir& folder() {
        static orvltest::TempDir* dir = [] {
            auto* d = new orvltest::TempDir;
            setenv("SANE_CONFIG_DIR", d->path().c_str(), 1);
            return d;
        }();
        return *dir;
    }
};

} // namespace sanetest
