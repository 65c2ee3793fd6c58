// outqueue: the fax manager program. One copy per instance: a second start
// brings the running one forward and ends.
#include "outqueue/outqueue_app.h"
#include "outqueue/strings.h"

#include "dispatchfax/dispatchfax.h"
#include "viewgate/viewgate.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    using namespace orvl::outqueue;
    QApplication app(argc, argv);
    // The program-wide viewer; closing it closes what it shows.
    PNFullApi viewer(OqStdString(61360).c_str(), nullptr, nullptr);
    FrameServices services;
    services.send = [](std::uint32_t id, std::uint32_t flags) { return YSSend(id, flags); };
    services.view = [&viewer](std::uint32_t doc) { return viewer.LaunchDocumentOnViewer(doc, 0); };
    services.close_viewers = [&viewer] { viewer.CloseViewers(); };
    COutqueueApp outqueue(services);
    if (!outqueue.InitInstance())
        return 0;
    viewer.SetAppWnd(outqueue.frame());
    PNViewApi::SetAppThread(nullptr);
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}
