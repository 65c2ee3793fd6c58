// Indexing desktop UI of an installation without indexing: nothing to show.
#include "findpanel/findpanel.h"

namespace {
// Answers each indexing call with a fixed code and ignores its arguments: Enabled, IsResAvailable
// and CloseEDMS return 0, the remaining operations return kNotAvailable.
constexpr int kNotAvailable = 5;
}

// The owner pointer is only stored; it is neither used nor deleted here.
EDMSUtils::EDMSUtils(QWidget* owner) : owner_(owner) {}
EDMSUtils::~EDMSUtils() = default;
int EDMSUtils::Enabled() {
    return 0;
}
int EDMSUtils::CloseEDMS() {
    return 0;
}
int EDMSUtils::DoResDisplay(PNFullApi*) {
    return kNotAvailable;
}
int EDMSUtils::EditCreators() {
    return kNotAvailable;
}
int EDMSUtils::EditKwds() {
    return kNotAvailable;
}
int EDMSUtils::EditOwners() {
    return kNotAvailable;
}
int EDMSUtils::IsResAvailable() {
    return 0;
}
int EDMSUtils::ManualIndexing(std::uint32_t, PNFullApi*) {
    return kNotAvailable;
}
int EDMSUtils::Search(PNFullApi*, const std::uint32_t*, int) {
    return kNotAvailable;
}
