// kitcli: converts or recognises one file from its command line and leaves
// the result in a status file.
//
//   kitcli <input> <output> <type> <status file>
//
// Type 8 recognises the input's text into the output text file; any other
// type reads the input as a page-image container and writes every page as
// an image file of that format id (1 BMP, 2 FlashPix, 3 JPEG, 4 PCX,
// 5 TIFF, 6 HTML; 0 by the output's extension), page n of several to the
// output path with "_n" before its extension. The status file receives
// the result (IsrDefs::ISTAT) as 4 bytes, little-endian.
#pragma once

namespace kitcli {

enum ExitCode : int {
    kExitOk = 0,       // done, status 0
    kExitFailed = 1,   // done, the status file holds the failure
    kExitUsage = 2,    // wrong arguments: nothing done
    kExitNoStatus = 3, // the status file can not be written
};

int run(int argc, const char* const* argv);

} // namespace kitcli
