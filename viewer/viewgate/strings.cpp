// The viewing API's message texts, by string id.
#include "internal.h"

#include <QCoreApplication>

namespace orvl::viewgate {

// Picks the English source text by id, then translates it at the call, so a language installed
// later still takes effect. QT_TRANSLATE_NOOP just marks the literal for extraction and returns
// it; its context has to equal the one given to translate() below, or the lookup finds nothing.
// Placeholders such as %s come back unfilled, for the caller to replace.
QString Text(int id) {
    const char* t = nullptr;
    switch (id) {
    case 1:
        t = QT_TRANSLATE_NOOP("viewgate", "Cannot open Cover Page Template");
        break;
    case 2:
        t = QT_TRANSLATE_NOOP("viewgate", "Cannot access the required document");
        break;
    case 4:
        t = QT_TRANSLATE_NOOP("viewgate", "Print Failure");
        break;
    case 5:
        t = QT_TRANSLATE_NOOP("viewgate", "Orvella");
        break;
    case 6:
        t = QT_TRANSLATE_NOOP("viewgate", "%s Viewer");
        break;
    case 7:
        t = QT_TRANSLATE_NOOP("viewgate", "Cover Page Designer");
        break;
    case 8:
        t = QT_TRANSLATE_NOOP("viewgate", "%s Preview");
        break;
    case 9:
        t = QT_TRANSLATE_NOOP("viewgate", "Select Image For New Cover Page");
        break;
    case 10:
        // The quotes belong to the text, so a page named Gamma shows as 'Gamma'.
        t = QT_TRANSLATE_NOOP("viewgate", "Delete '%s' from the Cover Pages list ?");
        break;
    case 11:
        t = QT_TRANSLATE_NOOP("viewgate", "Cannot save to an empty name");
        break;
    case 12:
        t = QT_TRANSLATE_NOOP("viewgate", "A cover page of this name already exists.");
        break;
    case 14:
        t = QT_TRANSLATE_NOOP("viewgate", "Do you wish to merge the Annotations ?");
        break;
    case 15:
        t = QT_TRANSLATE_NOOP("viewgate", "Viewer Launching Failure");
        break;
    case 16:
        t = QT_TRANSLATE_NOOP("viewgate", "Cannot rename to an empty name");
        break;
    case 18:
        // The source text is also the translation key, double blank included; editing it detaches
        // existing translations until they are updated.
        t = QT_TRANSLATE_NOOP("viewgate",
                              "Document '%s'  already exists. Replace existing file  ?");
        break;
    case 19:
        t = QT_TRANSLATE_NOOP("viewgate", "Cannot open the selected image");
        break;
    case 21:
        t = QT_TRANSLATE_NOOP("viewgate", "Cannot Save to another name.");
        break;
    case 23:
        t = QT_TRANSLATE_NOOP("viewgate", "Cannot Save Cover Page");
        break;
    case 25:
        t = QT_TRANSLATE_NOOP("viewgate",
                              "New Name is Similar To Original. Save to Original Document ?");
        break;
    case 26:
        t = QT_TRANSLATE_NOOP("viewgate", "Cover Page Designer Launching Failure");
        break;
    case 27:
        t = QT_TRANSLATE_NOOP("viewgate", "Vantor");
        break;
    case 28:
        // The adjacent literals are joined into one string before translation, so the key is the
        // whole sentence pair.
        t = QT_TRANSLATE_NOOP("viewgate",
                              "The Cover Page List has only one cover page in the list.  Use The "
                              "Cover Page Designer To Create New Cover Pages.");
        break;
    case 31:
        // The %ld needs an argument of type long if the text goes through a printf-style call.
        t = QT_TRANSLATE_NOOP("viewgate",
                              "Marking The Word Matching.\n%ld Pages Were Not Ready, And Their "
                              "Marking Was Skipped.\nRetry these Pages ?");
        break;
    case 32:
        t = QT_TRANSLATE_NOOP("viewgate",
                              "Not enough memory to perform the requested operation.\nPlease close "
                              "one or more Windows applications and try again.");
        break;
    case 33:
        t = QT_TRANSLATE_NOOP("viewgate", "Previewr Launching Failure");
        break;
    case 35:
        t = QT_TRANSLATE_NOOP("viewgate", "Untitled_%d");
        break;
    default:
        // Ids without a text, such as 3 or 13, leave here with a null QString, before t could
        // reach translate() as a null pointer.
        return {};
    }
    return QCoreApplication::translate("viewgate", t);
}

// The same text as UTF-8; an id without a text gives an empty string.
std::string String(int id) {
    return Text(id).toStdString();
}

} // namespace orvl::viewgate
