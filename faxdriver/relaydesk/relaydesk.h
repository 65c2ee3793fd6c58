// relaydesk: the fax redirector. It owns the relay slot "relaydesk.mso" and
// serves the fax requests that arrive there: a page-image file to fax (on a
// worker thread, with the Send Fax dialog on the GUI thread), a document to
// render for a requester (printed to the fax queue through CUPS, answered
// later by forwarding the rendered image, or at once with an error packet).
//
//   redirector.h   Redirector: the hidden bus window, its slot, timer and queue
//   printing.h     AttachmentPrinter and the CUPS printer of attachments
//   sendworker.h   SendWorker: login, dialog, import and send of one image
#pragma once

#include "relaydesk/printing.h"
#include "relaydesk/redirector.h"
#include "relaydesk/sendworker.h"
