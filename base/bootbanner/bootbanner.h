// bootbanner: the start-up picture a program shows while it initialises.
//
// The splash window (dialog 101) holds bitmap 105 at its own size, centred on
// the primary screen, with strings 201 and 202 drawn over its lower part in
// the font of [KEL Local String] "SplashScrn Font" (default "MS Sans Serif";
// a face the system lacks falls back, noted in the "bootbanner" debug log)
// and "SplashScrn Font Size" (points, default 10) of ovlocal.ini. It stays
// until EndSplash.
#pragma once

#include <cstdint>

class QImage;
class QWidget;

// Resource numbers: the window's object name is "101".
enum : int {
    BOOTBANNER_IDD_SPLASH = 101,
    BOOTBANNER_IDB_SPLASH = 105,
    BOOTBANNER_IDS_LINE1 = 201,
    BOOTBANNER_IDS_LINE2 = 202,
    BOOTBANNER_TIMER_ID = 12,
};

// Shows the splash window, owned by parent (may be null), and remembers it; a
// splash still up from an earlier call is closed first. The duration is kept
// but not used. Null when there is no GUI.
QWidget* StartSplash(QWidget* parent, std::int32_t duration);

// Closes the splash window: nonzero when one was closed, else 0.
int EndSplash();

// Timer callback kept for callers: stops timer 12 and closes the splash
// window (nothing starts that timer).
void TimerProc(QWidget* window, std::uint32_t message, std::uint32_t timer_id, std::uint32_t time);

// Bitmap 105 and strings 201 and 202.
QImage BootBannerBitmap();
const char* BootBannerString(int id);
