// The document's toolkit over compound files: the open modes of each access
// and sharing mode, element opens that create what is missing where allowed,
// and stream calls with the failure codes the document classes report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "compound/compound.h"
#include "folio/folio_defs.h"

namespace orvl::folio {

namespace cf = orvl::compound;

// Mode flags of the root for an access and sharing mode (create: a new file).
uint32_t root_mode(FolioDefs::ACCESS_MODE access, FolioDefs::SHARING_MODE sharing, bool create);
// Mode flags of page storages and item streams.
uint32_t child_mode(FolioDefs::ACCESS_MODE access);
inline constexpr uint32_t kCreateChild = 0x1012;

// Opens the root; an empty path gives 4, any failure 9. With access 4 a
// missing file is created; *created tells.
IsrDefs::ISTAT open_root(const std::string& path, FolioDefs::ACCESS_MODE access,
                         FolioDefs::SHARING_MODE sharing, std::unique_ptr<cf::Storage>* root,
                         bool* created);

// Opens a storage or stream below parent; when it is missing and create is
// set it is made. 5 without parent, 4 for an empty name, 9 for any failure
// (*missing is set when the element did not exist and was not made).
IsrDefs::ISTAT open_storage(cf::Storage* parent, const std::string& name, uint32_t mode,
                            bool create, std::unique_ptr<cf::Storage>* out, bool* missing);
IsrDefs::ISTAT open_stream(cf::Storage* parent, const std::string& name, uint32_t mode, bool create,
                           std::unique_ptr<cf::Stream>* out, bool* missing);

// Commits, then releases. A commit failure gives 19 for a full disk, else 14.
IsrDefs::ISTAT release_storage(std::unique_ptr<cf::Storage>* st);
IsrDefs::ISTAT commit_storage(cf::Storage* st);

IsrDefs::ISTAT destroy_element(cf::Storage* st, const std::string& name); // 14
// The same with the name made beforehand: it allocates nothing.
IsrDefs::ISTAT destroy_element(cf::Storage* st, const std::u16string& name) noexcept;
IsrDefs::ISTAT rename_element(cf::Storage* st, const std::string& from, const std::string& to);

// Stream calls: 5 without stream, 13 when the call fails; *done reports the
// bytes moved so that a short transfer can be told apart (6).
IsrDefs::ISTAT read_stream(cf::Stream* s, void* buf, size_t n, size_t* done);
IsrDefs::ISTAT write_stream(cf::Stream* s, const void* buf, size_t n, size_t* done);
IsrDefs::ISTAT set_stream_size(cf::Stream* s, uint64_t size);
IsrDefs::ISTAT seek_stream(cf::Stream* s, bool to_end, uint64_t* position);

std::string page_storage_name(long page);
const char* item_stream_name(FolioDefs::ITEM_TYPE item);
const char* item_extension(FolioDefs::ITEM_TYPE item);

} // namespace orvl::folio
