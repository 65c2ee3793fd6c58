// Message texts and their boxes: cartridge names by device type, the reason
// of a failed job, and the process's own prompter.
#include "directprint/messages.h"

#include "directprint/codes.h"
#include "directprint/dplog.h"
#include "directprint/requirements.h"
#include "directprint/strings.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <string>

namespace orvl::directprint {
namespace {

using inkspool::PromptAnswer;
using inkspool::PromptButtons;
using inkspool::PromptIcon;

// A message box when the process has a GUI and this is its GUI thread;
// otherwise the safe answer, logged.
class ProcessPrompter : public inkspool::Prompter {
public:
    // The answer is dropped, since a box with only an OK button offers no choice.
    void ShowMessage(uint32_t id, const std::string& caption, const std::string& text) override {
        Ask(id, caption, text, PromptIcon::Information, PromptButtons::Ok);
    }
    PromptAnswer Ask(uint32_t id, const std::string& caption, const std::string& text,
                     PromptIcon icon, PromptButtons buttons) override {
        // The cast gives null when there is no application object or it is a plain
        // QCoreApplication. Widgets may be used only on the application's own thread, so both
        // tests must hold before a box is built.
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (app && QThread::currentThread() == app->thread()) {
            QMessageBox box(icon == PromptIcon::Error      ? QMessageBox::Critical
                            : icon == PromptIcon::Question ? QMessageBox::Question
                                                           : QMessageBox::Information,
                            QString::fromUtf8(caption.c_str()), QString::fromUtf8(text.c_str()),
                            buttons == PromptButtons::OkCancel
                                ? QMessageBox::Ok | QMessageBox::Cancel
                                : QMessageBox::Ok);
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
            box.raise();
            box.activateWindow();
            // exec blocks until the box is closed. Closing a box that offers Cancel counts as
            // Cancel.
            return box.exec() == QMessageBox::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
        }
        const PromptAnswer safe =
            buttons == PromptButtons::OkCancel ? PromptAnswer::Cancel : PromptAnswer::Ok;
        std::string one = text;
        // Line breaks become spaces so that the text stays on one line of stderr.
        for (char& c : one)
            if (c == '\n')
                c = ' ';
        std::fprintf(stderr, "directprint: message %u \"%s\": %s -> %s\n", id, caption.c_str(),
                     one.c_str(), safe == PromptAnswer::Ok ? "OK" : "Cancel");
        DpLog(1, "Message %u (%s) answered %s without a user", id, caption.c_str(),
              safe == PromptAnswer::Ok ? "OK" : "Cancel");
        return safe;
    }
};

ProcessPrompter g_own;
// Not owned: nothing here deletes the object, so whoever sets it must keep it alive until it is
// replaced and no call still uses it.
std::atomic<inkspool::Prompter*> g_prompter{nullptr};

// The text id doubles as the message id that the prompter receives. The text comes separately
// because its placeholders may already be filled in.
bool Ask(int textId, int captionId, const std::string& text, PromptIcon icon,
         PromptButtons buttons) {
    return CurrentPrompter().Ask(uint32_t(textId), DpString(captionId), text, icon, buttons) ==
           PromptAnswer::Ok;
}

// The format may hold at most three %s and no other conversion; surplus arguments are ignored.
// Output beyond 2047 bytes is cut off.
std::string Format(const char* format, const char* a, const char* b = "", const char* c = "") {
    char buffer[2048];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

bool RmOrHq(uint32_t t) {
    return t == DEVICE_XD_RM || t == DEVICE_XD_HQ;
}
// Relies on the TA codes being consecutive, 11 to 13.
bool Ta(uint32_t t) {
    return t >= DEVICE_XD_TA1 && t <= DEVICE_XD_TA4;
}
bool QueueModel(uint32_t t) {
    return t == DEVICE_XD_SV1 || t == DEVICE_XD_SV2 || t == DEVICE_XD_WE || t == DEVICE_XD_SVU;
}

// Yields a string id, not a text. Code 2 gives 47 (Black) on XD-RM and XD-HQ, 61 (TK-70) on XD-WE
// and 5 (Black (TB-57)) elsewhere. Codes without a case, such as 0 and 9, give 3 (Unknown).
int RequiredName(uint32_t type, uint32_t c) {
    const bool we = type == DEVICE_XD_WE;
    switch (c) {
    case 1:
        return 4;
    case 2:
        return RmOrHq(type) ? 47 : we ? 61 : 5;
    case 3:
        return we ? 58 : 45;
    case 4:
        return 44;
    case 5:
        return we ? 58 : 10;
    case 6:
        return we ? 60 : 11;
    case 7:
        return 12;
    case 8:
        return 19;
    default:
        return 3;
    }
}

// Separate from RequiredName because a requirement may accept two cartridges where the device
// holds one: off XD-WE, code 3 is 45 (TK-61 or TK-61e) as required but 6 (TK-61) as installed.
int InstalledName(uint32_t type, uint32_t c) {
    const bool we = type == DEVICE_XD_WE;
    switch (c) {
    case 1:
        return 4;
    case 2:
        return 5;
    case 3:
        return 6;
    case 4:
        return 7;
    case 5:
        return we ? 58 : 10;
    case 6:
        return we ? 60 : 11;
    case 7:
        return 12;
    case 8:
        return 19;
    case 10:
        return we ? 61 : 3;
    default:
        return 3;
    }
}

// The device type matters only for a paper jam and a general print fault, whose texts differ by
// model: a jam gives 51 for the TA models, 52 for the queue models and 50 for the rest. Unlisted
// codes give 25, General fault.
int FailureReason(uint32_t type, uint32_t code) {
    switch (code) {
    case 5:
        return 28;
    case 6:
    case 7:
        return 29;
    case 8:
        return 30;
    case 10:
        return 31;
    case 18:
        return 34;
    case 22:
        return 37;
    case 23:
        return 38;
    case 33:
        return 39;
    case OVJERR_NO_PAPER:
        return 35;
    case OVJERR_PAPER_JAM:
        return Ta(type) ? 51 : QueueModel(type) ? 52 : 50;
    case OVJERR_GENERAL_PRINT_FAULT:
        return Ta(type) ? 43 : QueueModel(type) ? 54 : 42;
    case OVJERR_OUT_OF_MEMORY:
        return 26;
    case OVJERR_OUT_OF_RESOURCES:
        return 27;
    case OVJERR_BUSY:
        return 16;
    case OVJERR_DEVICE_ERROR:
        return 32;
    case OVJERR_DEVICE_NOT_FOUND:
        return 33;
    default:
        return 25;
    }
}

} // namespace

inkspool::Prompter& CurrentPrompter() {
    // Read once, so that the null test and the dereference use the same pointer even if
    // SetPrompter runs in between.
    inkspool::Prompter* p = g_prompter;
    return p ? *p : g_own;
}

void SetPrompter(inkspool::Prompter* prompter) {
    g_prompter = prompter;
}

bool AskMissingCartridge(uint32_t deviceType, uint32_t required) {
    const char* word = DpString(RmOrHq(deviceType) ? 57 : 56);
    // String 8 uses the word twice: for XD-RM and cartridge 2 it says that there is no toner
    // cartridge and asks for a Black toner cartridge.
    return Ask(8, 9, Format(DpString(8), word, DpString(RequiredName(deviceType, required)), word),
               PromptIcon::Error, PromptButtons::OkCancel);
}

bool AskMismatch(uint32_t deviceType, uint32_t required, uint32_t installed) {
    // String 62 has "an" where string 1 has "a", to fit the word "empty". Both take the same three
    // arguments in the same order.
    const int text = installed == INK_CARTRIDGE_EMPTY ? 62 : 1;
    // Installed photo colour (4) against required multidrop photo (6), or colour (3) against
    // multidrop colour (5), adds the advice to lower the print quality. Other pairs pass the
    // blanks of string 17, because the third %s still needs an argument.
    const bool keepHint = (installed == 4 && required == 6) || (installed == 3 && required == 5);
    return Ask(text, 2,
               Format(DpString(text), DpString(RequiredName(deviceType, required)),
                      DpString(InstalledName(deviceType, installed)), DpString(keepHint ? 18 : 17)),
               PromptIcon::Question, PromptButtons::OkCancel);
}

bool AskOutOfPaper(uint32_t deviceType, uint32_t paperSource) {
    DpLog(3, "DisplayOutOfPaperMessage(devType=%d, Cassette=%d)", int(deviceType),
          int(paperSource));
    // 21 reports an unsupported device and stays when no branch matches. The paper source changes
    // the text only for the TA models, XD-RM and XD-HQ: on XD-HQ the front cassette gives 55 and
    // every other source 46.
    int text = 21;
    if (Ta(deviceType))
        text = paperSource == CASSETTE_MANUAL ? 24 : 14;
    else if (deviceType == DEVICE_XD_RM)
        text = paperSource == CASSETTE_MANUAL ? 49 : 46;
    else if (deviceType == DEVICE_XD_HQ)
        text = paperSource == CASSETTE_CASSETTE_FRONT ? 55 : 46;
    else if (QueueModel(deviceType)) {
        DpLog(3, "GetNoPaperStringId() IDS_OUT_OF_PAPER_TA1");
        text = 14;
    }
    return Ask(text, 13, DpString(text), PromptIcon::Information, PromptButtons::OkCancel);
}

void ShowManualFeed(uint32_t deviceType) {
    DpLog(3, "DisplayManualFeedHandlerMessage(DeviceType=%d)", int(deviceType));
    int text = 21;
    if (Ta(deviceType))
        text = 22;
    else if (deviceType == DEVICE_XD_RM)
        text = 48;
    else
        DpLog(3, "GetManualFeedStringId() IDS_UNSUPPORTED_DEVICE_TYPE");
    Ask(text, 23, DpString(text), PromptIcon::Information, PromptButtons::Ok);
}

void ShowJobAborted(uint32_t deviceType) {
    // Text 53 asks the user to press Resume after the reset; other models get no message.
    if (QueueModel(deviceType))
        Ask(53, 31, DpString(53), PromptIcon::Information, PromptButtons::Ok);
}

void ShowJobFailed(uint32_t deviceType, uint32_t jobCode) {
    // String 40 ends in a line break, so the reason starts on its own line. The std::string is
    // needed because two char pointers cannot be added.
    Ask(40, 41, std::string(DpString(40)) + DpString(FailureReason(deviceType, jobCode)),
        PromptIcon::Error, PromptButtons::Ok);
}

void ShowBusy() {
    Ask(16, 15, DpString(16), PromptIcon::Error, PromptButtons::Ok);
}

} // namespace orvl::directprint
