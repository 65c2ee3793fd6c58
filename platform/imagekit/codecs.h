// The format modules behind FileReader and FileWriter (one source file per
// format and direction).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imagekit/bytesource.h"
#include "imagekit/fileformat.h"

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

} // namespace orvl::imagekit
