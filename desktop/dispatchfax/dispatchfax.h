// dispatchfax (stand-in): the Send Fax entry point of the desktop programs.
// Until the send modules are built, YSSend asks for one recipient (name and
// fax number) and files one fax job for that recipient through the client
// API: the document is copied into the shared Out Box and the job refers to
// the copy, which the server deletes once the job took its pages.
#pragma once

#include <cstdint>
#include <functional>

class QDialog;

// Flags: 8 a document, 4 resend an existing fax job (its recipient and texts
// are loaded), 1 with 4 the job without its document, 1 alone a memo
// without document. 0 when the job was filed, nonzero when the dialog was
// cancelled or the send failed.
extern "C" std::uint32_t YSSend(std::uint32_t id, std::uint32_t flags);

namespace orvl::dispatchfax::testhooks {
// Called with the Send Fax dialog (object name "YSSend"; fields "1304" name,
// "1300" fax number; buttons "1" OK and "2" Cancel) once it is shown.
void on_dialog(std::function<void(QDialog*)> hook);
} // namespace orvl::dispatchfax::testhooks
