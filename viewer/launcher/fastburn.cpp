// IsrCVPDocLaunch::FastBurnInAnnotations: the filled cover page burnt into
// its image without the editor, through the annotation classes and the
// imaging kit.
#include "launcher/isrformdoclaunch.h"
#include "launcher/isrviewerlauncher.h"
#include "launcher/pageimage.h"

#include "folio/folio_access.h"
#include "kitbridge/csimage.h"
#include "markup/annot_page_data.h"

#include <QImage>

#include <cstdio>
#include <unistd.h>

namespace {

// A fast-burn object owns its temporary document like any launch.
class FastBurnLaunch : public IsrCVPDocLaunch {
public:
    FastBurnLaunch() : IsrCVPDocLaunch(IsrLaunchDefs::LVT_FAST_BURN, nullptr, nullptr, nullptr) {}
    IsrDefs::ISTAT Prepare(std::string* path, IsrHostDocHandle* handle) {
        return PrepareWholeDocument(path, handle);
    }
};

} // namespace

IsrDefs::ISTAT IsrCVPDocLaunch::FastBurnInAnnotations(IsrHostDocHandle* handle, long count,
                                                      const char* const* texts,
                                                      const char* output) {
    if (!handle || !output || !*output)
        return IsrDefs::PARAMETER_ERROR;
    FastBurnLaunch burn;
    IsrDefs::ISTAT st = burn.SetToFormFill(0, count, nullptr, texts);
    if (st != IsrDefs::OK_STATUS)
        return st;
    if (!IsrViewerLauncher::InsureAvailableMemory(IsrViewerLauncher::ISR_LN_MEM_1000KB))
        return IsrDefs::MEMORY_ALLOCATION_PROBLEM;
    std::string path;
    if ((st = burn.Prepare(&path, handle)) != IsrDefs::OK_STATUS)
        return st;

    FolioAccess doc;
    if ((st = doc.Open(path.c_str(), FolioDefs::ACCESS_READ, 1)) != IsrDefs::OK_STATUS)
        return st;
    long pages = 0;
    if ((st = doc.GetPages(pages, nullptr, FolioDefs::SHARE_DENY_NONE)) != IsrDefs::OK_STATUS)
        return st;
    if (pages <= 0)
        return IsrDefs::CORRUPTED_DOCUMENT_ERROR;
    FolioPageInfo info;
    if ((st = doc.GetPageInfo(0, info)) != IsrDefs::OK_STATUS)
        return st;
    CSImage image;
    QImage pixels;
    if ((st = orvl::launcher::LoadPageImage(doc, 0, &image, &pixels)) != IsrDefs::OK_STATUS)
        return st;
    const bool bilevel = image.GetClass() == CSImage::CLASS_BILEVEL;
    // A bilevel page is burnt as one, so highlighters become outlines and
    // light colours stay visible instead of thresholding to white.
    if (bilevel)
        pixels = pixels.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    {
        AnnotPageData data(nullptr, nullptr, pixels.width(), pixels.height(), doc, 0, 1.0,
                           uint16_t(image.GetYResolution()), 1.0, 1.0);
        data.SetZoom(1.0);
        // Bilevel pages have no colour: coloured objects are recoloured so
        // they stay visible once thresholded.
        st = data.BurnInAnnotation(&pixels, bilevel ? 1 : 0, 1.0f, 1);
    }
    doc.Close();
    if (st != IsrDefs::OK_STATUS)
        return st;
    if ((st = orvl::launcher::StorePageImage(pixels, &image)) != IsrDefs::OK_STATUS)
        return st;
    // Written beside the target and renamed into place whole, so a reader
    // never sees half a page.
    const std::string partial = std::string(output) + ".part";
    st = info.imageType == IsrDefs::IMAGE_FAX
             ? image.SaveTiffToPagecodecFormat(partial.c_str(),
                                               bilevel ? CSImage::PAGE_MMR : CSImage::PAGE_OWN)
             : image.Save(partial.c_str(), image.GetSourceFormat(), 1);
    if (st != IsrDefs::OK_STATUS) {
        ::unlink(partial.c_str());
        return st;
    }
    if (std::rename(partial.c_str(), output) != 0) {
        ::unlink(partial.c_str());
        return IsrDefs::DATA_WRITE_ERROR;
    }
    return IsrDefs::OK_STATUS;
}
