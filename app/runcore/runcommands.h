#pragma once
// Command ids of the main window: menu and button commands, and the run
// commands that workers, the core library and the windows post to it. No Qt:
// the run control's core posts them too.

enum Command : int {
    MENU_RUN = 100,
    CMD_IMPORT = 101,
    CMD_EXPORT = 102,
    CMD_EXCHANGE = 103,
    CMD_READ_NEWSTIME = 104,
    CMD_WRITE_NEWSTIME = 105,
    CMD_READ_NEWSRC = 106,
    CMD_WRITE_NEWSRC = 107,
    CMD_EXIT = 108,
    MENU_CONFIG = 200,
    CMD_SETTINGS = 201,
    CMD_AREAS = 202,
    CMD_MAILING_LISTS = 203,
    CMD_FILTER_AREAS = 204,
    MENU_PGP = 205,
    CMD_PGP_SIGN = 206,
    CMD_PGP_NOSIGN = 207,
    CMD_PGP_DECODE = 208,
    CMD_PGP_ENCODE = 209,
    CMD_PGP_ENCODESIGN = 210,
    CMD_LOG_WINDOW = 211,
    CMD_DEBUG = 212,
    CMD_EMAIL_KILLS = 213,
    MENU_HELP = 300,
    CMD_HELP_0 = 301,
    CMD_HELP_2 = 302,
    CMD_HELP_PANEL = 303,
    CMD_HELP_4 = 304,
    CMD_ABOUT = 305,

    CMD_MAILEXPORT_DONE = 4097,
    CMD_START_EXPORT = 4098,
    CMD_CLOSE_MAIN = 4099,
    CMD_START_IMPORT = 4100,
    CMD_PRGSTART_DONE = 4101,
    CMD_EXPORT_IMPORT = 4102,
    CMD_LOGWINDOW_CLOSED = 4103,
    CMD_END_RUN = 4104,
    CMD_LOG_LINE = 4105,
    CMD_PROGRESS_VALUE = 4106,  // + bar 0 .. 9
    CMD_PROGRESS_TEXT = 4116,   // + bar 0 .. 9
    CMD_CANCEL_PRGSTART = 4126,
    // Bars 10 and 11 exist only with ten NNTP connections; their ids follow
    // the Part's range.
    CMD_PROGRESS_VALUE_10 = 4127,  // + bar - 10
    CMD_PROGRESS_TEXT_10 = 4129,   // + bar - 10
    // A worker's request to close the progress window, carried out on the
    // GUI thread.
    CMD_CLOSE_PROGRESS = 4131,
};

// Command id of a progress value or text for bar 0 .. 11; -1 for others.
inline int progressValueId(int bar) {
    return bar < 0 ? -1 : bar < 10 ? CMD_PROGRESS_VALUE + bar : bar < 12 ? CMD_PROGRESS_VALUE_10 + bar - 10 : -1;
}
inline int progressTextId(int bar) {
    return bar < 0 ? -1 : bar < 10 ? CMD_PROGRESS_TEXT + bar : bar < 12 ? CMD_PROGRESS_TEXT_10 + bar - 10 : -1;
}
// Bar of a progress id, -1 when the id is none.
inline int barOfValueId(int id) {
    if (id >= CMD_PROGRESS_VALUE && id < CMD_PROGRESS_VALUE + 10) return id - CMD_PROGRESS_VALUE;
    if (id >= CMD_PROGRESS_VALUE_10 && id < CMD_PROGRESS_VALUE_10 + 2) return id - CMD_PROGRESS_VALUE_10 + 10;
    return -1;
}
inline int barOfTextId(int id) {
    if (id >= CMD_PROGRESS_TEXT && id < CMD_PROGRESS_TEXT + 10) return id - CMD_PROGRESS_TEXT;
    if (id >= CMD_PROGRESS_TEXT_10 && id < CMD_PROGRESS_TEXT_10 + 2) return id - CMD_PROGRESS_TEXT_10 + 10;
    return -1;
}
