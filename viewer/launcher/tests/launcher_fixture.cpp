// Helpers of the launcher tests.
#include "launcher_fixture.h"

#include "annothost/annothost.h"
#include "annotkit/annotkit.h"
#include "dochandles/isrhandlecommon.h"
#include "guitest/guitest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

extern char** environ;

namespace lntest {

// The result is that of wait_until, so a caller that needs the condition must check it: a timeout
// isn't an error by itself.
bool serve_until(const std::function<bool()>& done, int real_ms) {
    return orvl::guitest::wait_until(done, real_ms);
}

// The folder must exist already. Width and height in the record repeat the size given to
// make_fax_page and have to change together with it.
std::vector<qcdtest::PageFile> fax_pages(const std::string& dir, int count) {
    std::vector<qcdtest::PageFile> pages;
    for (int i = 0; i < count; ++i) {
        qcdtest::PageFile p;
        p.data = qcdtest::make_fax_page(dir + "/p" + std::to_string(i) + ".tif", 400, 300, i);
        p.width = 400;
        p.height = 300;
        p.xRes = 200;
        p.yRes = 200;
        pages.push_back(p);
    }
    return pages;
}

// If PIL fails or there are no objects, the page comes back with an empty annotation path. A
// caller that needs the objects should check that path before using the page.
qcdtest::PageFile annotated_blank_page(const std::string& dir, const std::string& name, int w,
                                       int h, int dpi, const std::vector<PageObject>& objects) {
    qcdtest::PageFile page;
    page.data = dir + "/" + name + ".tif";
    page.width = w;
    page.height = h;
    page.xRes = page.yRes = dpi;
    const auto made =
        orvltest::run({orvltest::kPython, "-c",
                       "import sys\nfrom PIL import "
                       "Image\nw,h,d=int(sys.argv[2]),int(sys.argv[3]),int(sys.argv[4])\n"
                       "Image.new('1',(w,h),1).save(sys.argv[1],compression='group4',dpi=(d,d))",
                       page.data, std::to_string(w), std::to_string(h), std::to_string(dpi)});
    if (made.exit_code != 0 || objects.empty())
        return page;
    namespace ak = orvl::annotkit;
    page.annotation = dir + "/" + name + ".art";
    orvl::annothost::HostPageData data(nullptr, nullptr, w, h, page.annotation.c_str(), 0, 1.0,
                                       uint16_t(dpi), 1, 1);
    // Rectangles arrive in image pixels, while descriptors take view coordinates; this page does
    // the conversion.
    ak::Page& kit = data.PrimaryLayer()->ToolkitPage();
    for (const PageObject& o : objects) {
        ak::Descriptor d;
        d.type = o.type;
        d.left = int(kit.ToViewX(o.left)), d.top = int(kit.ToViewY(o.top));
        d.right = int(kit.ToViewX(o.right)), d.bottom = int(kit.ToViewY(o.bottom));
        ak::ObjectId id = 0;
        // An object that the toolkit refuses is left out and the others are still made.
        if (kit.Create(ak::SerializeDescriptor(d), &id) != ak::kOk)
            continue;
        kit.SetLineColor(id, o.colour);
        kit.SetFillColor(id, o.colour);
        if (!o.text.empty())
            kit.SetText(id, o.text);
    }
    data.Save(page.annotation.c_str(), 0);
    return page;
}

// The rectangle is half open: right and bottom are not part of it. With 100, 100, 300, 200 the
// inside count covers columns 100 to 299 and rows 100 to 199, at most 20000 pixels. Frames are
// numbered from 0.
std::pair<long, long> ink_inside_outside(const std::string& tiff, int frame, int left, int top,
                                         int right, int bottom) {
    // The uncompressed copy gets a unique name beside the TIFF and is deleted once PIL has
    // converted the wanted frame, so repeated calls on one file don't collide.
    const auto judge = orvltest::run(
        {orvltest::kPython, "-c",
         "import sys,subprocess,tempfile,os\nfrom PIL import Image\n"
         "fd,plain=tempfile.mkstemp(suffix='.tif',dir=os.path.dirname(sys.argv[1]))\nos.close(fd)\n"
         "subprocess.run(['tiffcp','-c','none',sys.argv[1],plain],check=True)\n"
         "im=Image.open(plain)\nim.seek(int(sys.argv[2]))\nim=im.convert('L')\nos.remove(plain)\n"
         "l,t,r,b=[int(v) for v in sys.argv[3:7]]\npx=im.load()\nw,h=im.size\n"
         "inside=sum(1 for y in range(t,b) for x in range(l,r) if px[x,y]<128)\n"
         "total=sum(1 for y in range(h) for x in range(w) if px[x,y]<128)\n"
         "print(inside,total-inside)",
         tiff, std::to_string(frame), std::to_string(left), std::to_string(top),
         std::to_string(right), std::to_string(bottom)});
    // Both numbers must parse. A failed run gives -1, which no real count can be, so a check for 0
    // fails instead of passing by accident.
    long inside = -1, outside = -1;
    if (judge.exit_code != 0 || std::sscanf(judge.out.c_str(), "%ld %ld", &inside, &outside) != 2)
        return {-1, -1};
    return {inside, outside};
}

bool process_alive(int64_t pid) {
    // For kill, 0 means the caller's own process group and negative values mean groups or all
    // processes, so such a pid must not get that far.
    if (pid <= 0)
        return false;
    if (::kill(pid_t(pid), 0) != 0)
        return false;
    // A zombie counts as gone.
    const std::string stat = orvltest::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the process name, which stands in parentheses and may itself hold
    // spaces or a closing parenthesis. Hence the last one is searched: in "12 (a) b) Z 1" it leads
    // two characters on to Z. Text that is too short to hold a state counts as alive.
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// The monitor's output goes straight into the file, which Text reads back while the process is
// still running. The constructor returns only after the monitor has reported its name or the wait
// has timed out.
BusMonitor::BusMonitor(const std::string& file) : file_(file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"dbus-monitor", "--session", "interface='org.orvella.PelionEditor.App'",
                          "interface='org.orvella.PelionEditor.Doc'", nullptr};
    pid_t pid = -1;
    // pid_ keeps its -1 unless the spawn succeeds; ok() and the destructor rely on that.
    if (posix_spawnp(&pid, "dbus-monitor", &actions, nullptr, const_cast<char**>(argv), environ) ==
        0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    // dbus-monitor names itself on the bus before it watches.
    if (pid_ > 0)
        WaitFor("NameAcquired");
}

// Waiting after the signal reaps the child, so no zombie is left and the file gets no more output
// afterwards.
BusMonitor::~BusMonitor() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string BusMonitor::Text() const {
    return orvltest::read_file(file_);
}

// Each poll reads the whole file again, so text that came before the call counts as well.
bool BusMonitor::WaitFor(const std::string& needle) {
    return serve_until([&] { return Text().find(needle) != std::string::npos; });
}

// A line that begins with a message type opens a new message; the lines after it are its
// arguments. A matching call adds an entry, and its argument lines are trimmed and joined with
// single spaces. A call without arguments gives an empty string, so the size of the result is
// still the number of calls.
std::vector<std::string> calls_of(const std::string& text, const std::string& member) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    std::string* current = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("method call", 0) == 0 || line.rfind("method return", 0) == 0 ||
            line.rfind("signal", 0) == 0 || line.rfind("error", 0) == 0) {
            // Cleared at each new message, so arguments of other messages are not collected and
            // the pointer is not used after out grows.
            current = nullptr;
            // The member name must end the line; 7 is the length of "member=". Asked for Open, a
            // line ending in member=OpenEx is two characters too long and doesn't match.
            if (line.rfind("method call", 0) == 0 &&
                line.find("member=" + member) != std::string::npos &&
                (line.find("member=" + member + "\n") != std::string::npos ||
                 line.size() == line.find("member=" + member) + 7 + member.size())) {
                out.emplace_back();
                current = &out.back();
            }
            continue;
        }
        if (current) {
            size_t start = line.find_first_not_of(' ');
            if (start == std::string::npos)
                continue;
            if (!current->empty())
                *current += ' ';
            *current += line.substr(start);
        }
    }
    return out;
}

std::string tmp_folder() {
    char dir[512] = {};
    IsrHandleCommon::GetExistingTmpPath(dir, sizeof dir);
    return dir;
}

// Bare names are returned, in the order the folder lists them. A folder that can't be opened gives
// an empty list, the same as one without matches.
std::vector<std::string> tmp_files(const std::string& prefix) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(tmp_folder().c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
                out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

} // namespace lntest
