// The launcher: 30 configured programs kept in the profile ([Launcher]
// "Item%d/File Type" and "Item%d/Path"), six of them on the command bar. A
// click starts a program alone; a document dropped on a button is written
// as files of the item's format (one per page, the page asked for when
// there are several) into the instance's private launcher folder and the
// program is started with that file. Programs start with an argument
// vector, never through a shell.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace orvl::hubview {

struct LauncherItem {
    QString path;
    // 1 BMP, 2 FlashPix, 3 JPEG, 4 PCX, 5 TIFF, 8 plain text by OCR.
    int type = 0;
};

class CLauncherList {
public:
    static constexpr int kSlots = 30;
    static constexpr int kButtons = 6;

    // First shown slot 0, then Load.
    CLauncherList();

    // Seeds slot 0 when it is empty, then reads every slot; a slot without
    // a type or a path stays empty.
    void Load();
    // Writes the occupied slots at their own numbers; gaps stay gaps.
    void Save() const;
    const LauncherItem* Get(int n) const;
    // False for a slot of 30 or more.
    bool Set(int n, std::optional<LauncherItem> item);
    // Starts the program of slot n with `file` (none when empty): 0, or
    // 0xFFFF for a slot of 30 or more.
    int Launch(int n, const QString& file) const;

    int First() const { return first_; }
    bool CanScrollLeft() const { return first_ > 0; }
    bool CanScrollRight() const { return first_ + kButtons <= kSlots - 1; }
    void ScrollLeft();
    void ScrollRight();

    // Slot 0 from the desktop's default program for BMP pictures, when
    // slot 0 has no type yet.
    static void SeedDefault();

private:
    std::array<std::optional<LauncherItem>, kSlots> slots_{};
    int first_ = 0;
};

// The private folder of launcher page files; files in it older than a day
// are removed by PurgeLauncherFiles (at start).
QString LauncherFolder();
void PurgeLauncherFiles();

// The Edit Launcher Item dialog on slot n's item (a new one for an empty
// slot): true when the slot was changed.
bool EditLauncherItem(QWidget* owner, CLauncherList& list, int n, bool indexing);
// The same dialog on an item (none: a new one): true with the edited item
// in `out` on OK.
bool EditLauncherItem(QWidget* owner, const LauncherItem* item, bool indexing, LauncherItem* out);

// A click on the button of slot n: with a document (the one selected), the
// program starts with the document written as the item's file, as a drop
// does; with 0, alone.
void LaunchWithDocument(QWidget* owner, const CLauncherList& list, int n, std::uint32_t document);

// Writes a document as the item's file: the file to start the program
// with, empty when the conversion failed or the page choice was cancelled.
QString ConvertForItem(QWidget* owner, std::uint32_t document, const LauncherItem& item);

class CLauncherItemDialog;

namespace testhooks {
// Answers the Edit Launcher Item dialog: true for OK.
void on_item_dialog(std::function<bool(CLauncherItemDialog&)> hook);
// Answers the Select Page dialog (the page, 0 for Cancel); called with the
// page count and the entries' file name.
void on_select_page(std::function<int(int pages, const QString& file)> hook);
} // namespace testhooks

} // namespace orvl::hubview
