// The format modules behind FileReader and FileWriter (one source file per
// format and direction).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "imagekit/bytesource.h"
#include "imagekit/fileformat.h"
#include "imagekit/kiterror.h"

namespace orvl::imagekit {

// The format of a file from its first bytes (at least 12 are looked at when
// present); Detect when none matches.
Format sniff_format(const uint8_t* head, size_t n);

int32_t open_bmp_reader(std::unique_ptr<ByteSource> src, std::unique_ptr<FileReader>* out);
int32_t open_pcx_reader(std::unique_ptr<ByteSource> src, std::unique_ptr<FileReader>* out);
int32_t open_jpeg_reader(std::unique_ptr<ByteSource> src, std::unique_ptr<FileReader>* out);
int32_t open_tiff_reader(std::unique_ptr<ByteSource> src, uint32_t page,
                         std::unique_ptr<FileReader>* out);
int32_t open_fpx_reader(const std::string& path, std::unique_ptr<FileReader>* out);

int32_t create_bmp_writer(const std::string& path, const FileDescriptor& desc,
                          std::unique_ptr<FileWriter>* out);
int32_t create_pcx_writer(const std::string& path, const FileDescriptor& desc,
                          std::unique_ptr<FileWriter>* out);
int32_t create_jpeg_writer(const std::string& path, const FileDescriptor& desc,
                           std::unique_ptr<FileWriter>* out);
int32_t create_tiff_writer(const std::string& path, const FileDescriptor& desc,
                           std::unique_ptr<FileWriter>* out);
int32_t create_fpx_writer(const std::string& path, const FileDescriptor& desc,
                          std::unique_ptr<FileWriter>* out);

// Makes a format module, starts it with (module.*start)(args...) and hands it
// to *out only when that succeeds; kErrNoMemory when it cannot be made.
template <class Module, class Base, class Start, class... Args>
int32_t start_module(std::unique_ptr<Base>* out, Start start, Args&&... args) {
    std::unique_ptr<Module> m;
    m = std::make_unique<Module>();
    const int32_t rc = std::invoke(start, *m, std::forward<Args>(args)...);
    if (rc != kOk)
        return rc;
    *out = std::move(m);
    return kOk;
}

} // namespace orvl::imagekit
