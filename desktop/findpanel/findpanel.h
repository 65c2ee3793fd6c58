// findpanel (stand-in): the indexing desktop UI the desktop manager calls.
// Indexing is not available in this installation: Enabled answers 0 and every
// operation answers 5.
#pragma once

#include <cstdint>

class PNFullApi;
class QWidget;

class EDMSUtils {
public:
    explicit EDMSUtils(QWidget* owner);
    ~EDMSUtils();
    EDMSUtils(const EDMSUtils&) = delete;
    EDMSUtils& operator=(const EDMSUtils&) = delete;

    static int Enabled();
    int CloseEDMS();
    int DoResDisplay(PNFullApi* viewer);
    int EditCreators();
    int EditKwds();
    int EditOwners();
    int IsResAvailable();
    int ManualIndexing(std::uint32_t document_id, PNFullApi* viewer);
    int Search(PNFullApi* viewer, const std::uint32_t* ids, int count);

private:
    QWidget* owner_;
};
