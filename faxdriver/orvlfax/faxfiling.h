// A fax job filed through the client API, for a print job that names its
// fax number itself: no redirector and no dialog are needed.
#pragma once

#include <string>

namespace orvl::orvlfax {

// Logs in, puts the pages of `image_path` into a new document and files one
// fax job to `number`. Empty on success, else why not.
std::string file_fax_job(const std::string& image_path, const std::string& number,
                         const std::string& name);

} // namespace orvl::orvlfax
