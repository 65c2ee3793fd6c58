// findpanel: the indexing desktop UI. EDMSUtils is how a desktop program
// reaches the server's indexing service: the switch, searching and the
// results, manual and automatic indexing, the name lists and the
// auto-indexing mask. Statuses are IsrDefs::ISTAT values.
#pragma once

#include <cstdint>
#include <memory>

#include <QPointer>
#include <QWidget>

class IsrClientApi;
class IsrDocRankedDomain;
class IsrQueryData;
class PNViewApi;

namespace orvl::findpanel {
class EdmsSender;
}

// Auto-indexing mask bits.
constexpr std::int32_t kIndexAttributes = 1;
constexpr std::int32_t kIndexPageText = 2;
constexpr std::int32_t kIndexAnnotationText = 4;

class EDMSUtils {
public:
    // Keeps the owner window (owner of every dialog and message box) and
    // asks Enabled once.
    explicit EDMSUtils(QWidget* owner);
    ~EDMSUtils();
    EDMSUtils(const EDMSUtils&) = delete;
    EDMSUtils& operator=(const EDMSUtils&) = delete;

    // 1 when indexing is on at the server; asks again after a failed request.
    static int Enabled();

    int OpenEDMS();
    void CloseEDMS();
    void AttachViewer(PNViewApi* viewer);

    int Search(PNViewApi* viewer, const std::uint32_t* ids, int count);
    int DoResDisplay(PNViewApi* viewer);
    int IsResAvailable();
    int GetEDMSAutoIndexingMask(std::int32_t* mask);
    int SetEDMSAutoIndexingMask(std::int32_t mask);
    int EditCreators();
    int EditKwds();
    int EditOwners();
    int AutoIndexing(std::uint32_t document_id, std::int32_t mask, int ask_when_indexed);
    int ManualIndexing(std::uint32_t document_id, PNViewApi* viewer);

private:
    // 5 when indexing is off; opens the connection when needed.
    int ready();
    int edit_table(int table);
    int run_manual_dialog(std::int32_t document);

    QPointer<QWidget> owner_;
    int open_ = 0;
    std::unique_ptr<orvl::findpanel::EdmsSender> sender_;
    std::uint32_t edms_handle_ = 0;
    std::unique_ptr<IsrClientApi> api_;
    std::unique_ptr<IsrQueryData> last_query_;
    PNViewApi* viewer_ = nullptr;
    int searching_ = 0;
    IsrDocRankedDomain* last_results_ = nullptr; // released through the client API
};

namespace orvl::findpanel::testhooks {
// Sets the process-wide indexing switch back to "not yet known".
void forget_enabled();
} // namespace orvl::findpanel::testhooks
