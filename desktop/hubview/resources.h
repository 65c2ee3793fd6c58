// Resource numbers of the desktop manager: commands, window messages,
// timers, strings and dialogs. Commands and dialogs carry their number as
// Qt object name; strings are read with HvString.
#pragma once

#include <cstdint>

namespace orvl::hubview {

// Commands (QAction object names are these numbers in decimal).
enum Command : int {
    ID_APP_ABOUT = 57664,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FAX_SETUP = 32883,
    ID_SYSTEM_SETUP = 32881,
    ID_IMPORT = 32777,
    ID_FAX_MEMO = 22816,
    ID_CP_DESIGNER = 32850,
    ID_CP_MANAGE = 32890,
    ID_SEARCH = 32877,
    ID_EDIT_KEYWORDS = 32885,
    ID_EDIT_CREATORS = 32886,
    ID_EDIT_OWNERS = 32887,
    ID_SHOW_RESULTS = 32889,
    ID_MANUAL_INDEX = 32888,
    ID_SCAN = 32867,
    ID_ADDRESS_BOOK = 32774,
    ID_FAX_LOG = 32773,
    ID_STATUS_MONITOR = 32849,
    ID_FAX_MANAGER = 32878,
    ID_PHONE = 32868,
    ID_LAUNCHER = 32882,
    ID_EMPTY_TRASH = 32843,
    ID_DOCUMENT_VIEW = 32846,
    ID_LIST_VIEW = 32847,
    ID_ACTION_TOOLBAR = 32879,
    ID_DOCUMENT_TOOLBAR = 32880,
    ID_COMMAND_BAR = 32872,
    ID_APP_EXIT = 57665,
    ID_HELP = 57670,
    ID_HELP_TOPICS = 32798,
    ID_REFRESH = 32771,
    // Commands of the panes (handled by the document pane once it exists).
    ID_DELETE = 32785,
    ID_SELECT_ALL = 32845,
    ID_DUPLICATE = 32829,
    ID_ARRANGE = 32848,
    ID_REMOVE_PAGE = 2056,
    ID_SPLIT = 1079,
    ID_MERGE = 1080,
    ID_RENAME = 32807,
    ID_NEW_FOLDER = 32841,
    ID_SORT_NAME = 32873,
    ID_SORT_SIZE = 32874,
    ID_SORT_PAGES = 32875,
    ID_SORT_DATE = 32876,
    // Command bar buttons.
    ID_BTN_FAX = 32776,
    ID_BTN_PRINT = 57607,
    ID_BTN_EXPORT = 32778,
    ID_BTN_VIEW = 32842,
    ID_BTN_EMAIL = 32787,
    ID_BTN_PHONE = 32868,
    ID_BTN_L_SCROLL = 34007,
    ID_BTN_R_SCROLL = 34008,
    ID_BTN_LAUNCH_FIRST = 34001, // to 34006
};

// Window messages (WM_USER based) of the frame and the folder tree.
enum Message : std::uint32_t {
    WM_CLOSE = 0x0010,
    WM_SYSCOMMAND = 0x0112,
    SC_RESTORE = 0xF120,
    WM_COMMAND = 0x0111,
    HV_MSG_DROP_FAX = 0x406,
    HV_MSG_DROP_PRINT = 0x407,
    HV_MSG_DROP_EXPORT = 0x408,
    HV_MSG_DROP_EMAIL = 0x409,
    HV_MSG_DROP_VIEW = 0x40A,
    HV_MSG_ANIMATE = 0x411,
    HV_MSG_TIP = 0x414,
    HV_MSG_CLIENT_ERROR = 0x41B,
    HV_MSG_DROP_LAUNCH_FIRST = 0x41C, // to 0x421
    HV_MSG_SERVER_EVENT = 0x428,
    HV_MSG_INBOX_REQUEST = 0x531,
    HV_MSG_DRAG_NOTIFY = 1037,
    HV_MSG_INBOX_EVENT = 1058,
    HV_MSG_SCAN_EVENT = 1059,
    HV_MSG_SENT_EVENT = 1060,
    HV_MSG_TRASH_EVENT = 1061,
    HV_MSG_PLAIN_EVENT = 1062,
    HV_MSG_TREE_SHUTDOWN = 1065,
    HV_MSG_TREE_SELECT = 1066,
    HV_MSG_FOLDERS_EVENT = 1067, // the subfolders of a shown folder changed
};

// Hover-query bit of a drop message's wParam.
inline constexpr std::uint64_t HV_DRAG_QUERY = 0x100;

// Timers of the frame.
enum Timer : int {
    HV_TIMER_FAX = 5,
    HV_TIMER_PRINT = 6,
    HV_TIMER_TIP = 8,
    HV_TIMER_POLL = 10,
    HV_TIMER_SHUTDOWN = 11,
    HV_TIMER_CLOCK = 4096,
};

// Timer periods in milliseconds of the process clock.
inline constexpr int HV_ANIMATION_MS = 500;
inline constexpr int HV_TIP_MS = 300;
inline constexpr int HV_POLL_MS = 2500;
inline constexpr int HV_NOTICE_MS = 60000;
inline constexpr int HV_CLOCK_MS = 1000;

// Client error code of a lost connection (error notification 0x41B).
inline constexpr std::uint16_t HV_CONNECTION_LOST = 32;

// Dialogs and controls.
enum Dialog : int {
    IDD_ABOUT = 100,
    IDC_ABOUT_VERSION = 1062,
    IDC_ABOUT_RELEASE = 1081,
    IDD_COMMAND_BAR = 120,
    IDR_ACTION_TOOLBAR = 126,
    IDR_DOCUMENT_TOOLBAR = 130,
    IDR_DOCUMENT_TOOLBAR_NOINDEX = 131,
    IDR_MAINFRAME = 9,
    IDR_MAINFRAME_NOINDEX = 161,
    IDC_STATUS_DATE = 125,
    IDC_STATUS_TIME = 127,
};

} // namespace orvl::hubview
